// kovrahost run: reads a script file, parses it whole, and runs it with the arguments that follow it.
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "script.h"

namespace {

bool ReadWholeFile(const char *path, std::string *text) {
    FILE *file = fopen(path, "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

void PrintLine(FILE *stream, const std::string &line) {
    fprintf(stream, "%s\n", line.c_str());
    fflush(stream);
}

}  // namespace

int RunCommand(int argc, char **argv) {
    if (argc < 1) return UsageError("run: no script given");
    std::string source;
    if (!ReadWholeFile(argv[0], &source)) {
        fprintf(stderr, "kovrahost: the script %s cannot be read\n", argv[0]);
        return kExitError;
    }
    ScriptOutput output{[](const std::string &line) { PrintLine(stdout, line); },
                        [](const std::string &line) { PrintLine(stderr, line); }};
    std::vector<Stmt> script;
    ScriptError error;
    if (!ParseScript(source, &script, &error)) {
        output.err(std::string(argv[0]) + ":" + std::to_string(error.line) + ": " + error.message);
        return kExitError;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunScript(script, argv[0], args, output) == kScriptDone ? kExitOk : kExitError;
}
