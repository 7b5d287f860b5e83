// kovrahost run: reads a script file, checks it whole, and runs it with the arguments that follow it.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "interrupt.h"
#include "script.h"
#include "streams.h"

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

int ExitCodeOf(ScriptStatus status, int chosen) {
    switch (status) {
    case kScriptDone: return chosen >= 0 ? chosen : kExitOk;
    case kScriptInterrupted: return kExitInterrupted;
    default: return kExitError;
    }
}

const char kRunHelp[] =
    "usage: kovrahost run SCRIPT [ARGUMENT ...]\n"
    "Checks the whole script, then runs it; the ARGUMENTs are param1 to param9 and param0 their count.\n"
    "Message writes \"title: text\" on standard output; errors go to standard error as SCRIPT:LINE: message.\n"
    "Exit codes: 0 the script ended (or the code it chose with IntControl(1000, code, 0, 0, 0)); 1 an error in\n"
    "the script or a failed call that stopped it; 2 wrong arguments; 130 Ctrl+C, after KovraClose.\n";

bool IsHelp(const CommandArgument &arg) {
    return arg.ansi == "--help" || arg.ansi == "-h";
}

// An argument in its exact ANSI form, or an existing path by its short alias; false (with the message
// written) for a text that has neither.
bool ScriptArgument(const CommandArgument &arg, std::string *ansi) {
    if (arg.exact) {
        *ansi = arg.ansi;
        return true;
    }
    if (AnsiPath(arg.wide, ansi)) return true;
    WriteError("kovrahost run: " + arg.shown + ": has characters that the ANSI code page " + std::to_string(GetACP()) +
               " does not have, and is no file with a short name\n");
    return false;
}

}  // namespace

int RunCommand(const std::vector<CommandArgument> &commandArgs) {
    if (commandArgs.empty()) return UsageError("run: no script given");
    if (IsHelp(commandArgs[0])) {
        fputs(kRunHelp, stdout);
        fflush(stdout);
        return kExitOk;
    }
    std::vector<std::string> args;
    for (const CommandArgument &a : commandArgs) {
        std::string ansi;
        if (!ScriptArgument(a, &ansi)) return kExitUsage;
        args.push_back(ansi);
    }
    std::string path = args[0];
    args.erase(args.begin());
    std::string name = ScriptName(path.c_str());
    std::string source;
    if (!ReadWholeFile(path.c_str(), &source)) {
        PrintLine(stderr, "kovrahost: the script " + name + " cannot be read");
        return kExitError;
    }
    ScriptOutput output{[](const std::string &line) { PrintLine(stdout, line); },
                        [](const std::string &line) { PrintLine(stderr, line); }};
    // From here on a Ctrl+C raises the flag that the statements look at, and the script stops cleanly.
    EndNormallyOnInterrupt();
    int chosen = -1;
    ScriptStatus status = RunScriptText(source, name, args, output, &chosen);
    return ExitCodeOf(status, chosen);
}
