// kovrahost run: reads a script file, checks it whole, and runs it with the arguments that follow it.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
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

// Started from a Linux shell (scripts/run.sh sets KOVRA_LINUX_SHELL), the terminal reads UTF-8.
bool ForLinuxShell() {
    const char *shell = getenv("KOVRA_LINUX_SHELL");
    return shell && strcmp(shell, "1") == 0;
}

// An ANSI line as UTF-8; unchanged when it cannot be converted.
std::string AnsiToUtf8(const std::string &ansi) {
    if (ansi.empty()) return ansi;
    int count = MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), nullptr, 0);
    if (count <= 0) return ansi;
    std::wstring wide(count, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), &wide[0], count);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return ansi;
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), count, &utf8[0], n, nullptr, nullptr);
    return utf8;
}

void PrintLine(FILE *stream, const std::string &line) {
    std::string shown = ForLinuxShell() ? AnsiToUtf8(line) : line;
    fprintf(stream, "%s\n", shown.c_str());
    fflush(stream);
}

// The script's name as the user typed it: scripts/run.sh passes it in KOVRA_SCRIPT_NAME, since the file's
// path reaches kovrahost in its Wine form.
std::string ScriptName(const char *path) {
    const char *typed = getenv("KOVRA_SCRIPT_NAME");
    return typed && *typed ? typed : path;
}

int ExitCodeOf(ScriptStatus status) {
    switch (status) {
    case kScriptDone: return kExitOk;
    case kScriptInterrupted: return kExitInterrupted;
    default: return kExitError;
    }
}

}  // namespace

int RunCommand(int argc, char **argv) {
    if (argc < 1) return UsageError("run: no script given");
    std::string name = ScriptName(argv[0]);
    std::string source;
    if (!ReadWholeFile(argv[0], &source)) {
        PrintLine(stderr, "kovrahost: the script " + name + " cannot be read");
        return kExitError;
    }
    ScriptOutput output{[](const std::string &line) { PrintLine(stdout, line); },
                        [](const std::string &line) { PrintLine(stderr, line); }};
    std::vector<std::string> args(argv + 1, argv + argc);
    CatchInterrupts();
    ScriptStatus status = RunScriptText(source, name, args, output);
    ReleaseInterrupts();
    return ExitCodeOf(status);
}
