// kovrahost: loads Kovra34i.dll the way the WIL interpreter does; main picks the command.
#include <stdio.h>
#include <string.h>

#include "commands.h"

const char kExtenderFile[] = "Kovra34i.dll";

int UsageError(const char *reason) {
    if (reason) fprintf(stderr, "kovrahost: %s\n", reason);
    fprintf(stderr,
            "usage: kovrahost info\n"
            "       kovrahost demo\n"
            "       kovrahost watch DIR [DIR ...] [--subdirs] [--include MASKS] [--exclude MASKS]\n"
            "                       [--timeout MS] [--count N] [--format text|tsv|json]\n"
            "       kovrahost run SCRIPT [ARGUMENT ...]\n");
    return kExitUsage;
}

int main(int argc, char **argv) {
    const char *command = argc > 1 ? argv[1] : "";
    if (strcmp(command, "info") == 0 && argc == 2) return InfoCommand();
    if (strcmp(command, "demo") == 0 && argc == 2) return DemoCommand();
    if (strcmp(command, "watch") == 0) return WatchCommand(argc - 2, argv + 2);
    if (strcmp(command, "run") == 0) return RunCommand(argc - 2, argv + 2);
    return UsageError(argc > 1 ? "unknown command or extra arguments" : nullptr);
}
