// kovrahost: loads Kovra34i.dll the way the WIL interpreter does; main picks the command.
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "session.h"
#include "streams.h"

// Turns the command line into a single command call and returns that command's exit code from
// main. PrepareStandardStreams has to run first, because the usage text, the version and the usage
// errors are written through WriteOutput and WriteError, whose line ends depend on the stream mode
// it sets. A line that fits no command ends in UsageError, which gives kExitUsage.
const char kExtenderFile[] = "Kovra34i.dll";
const char kKovrahostVersion[] = "1.1";

namespace {

const char kUsage[] =
    "usage: kovrahost info\n"
    "       kovrahost demo\n"
    "       kovrahost watch [OPTION ...] DIR [DIR ...]   (kovrahost watch --help lists the options)\n"
    "       kovrahost run SCRIPT [ARGUMENT ...]\n"
    "       kovrahost --version\n";

bool IsHelp(const char *arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

// The watch and run commands get the arguments after their own name, so their argv[0] is the first
// option, directory or script. They check their own counts, while info and demo match only when
// nothing follows them.
int PickCommand(int argc, char **argv) {
    const char *command = argc > 1 ? argv[1] : "";
    if (strcmp(command, "info") == 0 && argc == 2) return InfoCommand();
    if (strcmp(command, "demo") == 0 && argc == 2) return DemoCommand();
    if (strcmp(command, "watch") == 0) return WatchCommand(argc - 2, argv + 2);
    if (strcmp(command, "run") == 0) return RunCommand(argc - 2, argv + 2);
    if (argc == 2 && IsHelp(command)) {
        WriteOutput(kUsage);
        return kExitOk;
    }
    if (argc == 2 && strcmp(command, "--version") == 0) return VersionCommand();
    if (argc == 1) return UsageError(nullptr);
    // Reached by info or demo with something after it, or by an unmatched word: "info x" gives
    // "extra arguments after info", "foo" gives "unknown command foo".
    std::string reason = std::string(strcmp(command, "info") == 0 || strcmp(command, "demo") == 0
                                         ? "extra arguments after "
                                         : "unknown command ") +
                         command;
    return UsageError(reason.c_str());
}

}  // namespace

int UsageError(const char *reason) {
    if (reason) WriteError(std::string("kovrahost: ") + reason + "\n");
    WriteError(kUsage);
    return kExitUsage;
}

int VersionCommand() {
    WriteOutput(std::string("kovrahost ") + kKovrahostVersion + "\n");
    if (!OpenSessionOrSay(kExtenderFile)) return kExitError;
    char title[256] = {};
    int32_t version = HostQuery(1, title, sizeof title);
    WriteOutput(std::string(kExtenderFile) + ": " + AnsiToUtf8(title) + ", version " + std::to_string(version) + "\n");
    // Leftovers found at the close turn the exit code into kExitError even though the version was
    // already printed.
    return CloseSessionOrSay() ? kExitOk : kExitError;
}

int main(int argc, char **argv) {
    PrepareStandardStreams();
    return PickCommand(argc, argv);
}
