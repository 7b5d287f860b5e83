// kovrahost: loads Kovra34i.dll the way the WIL interpreter does; main picks the command.
#include <stdio.h>
#include <string.h>

#include <string>

#include "arguments.h"
#include "commands.h"
#include "interrupt.h"
#include "session.h"
#include "streams.h"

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

int PickCommand(const std::vector<CommandArgument> &args) {
    size_t count = args.size();
    const char *command = count > 0 ? args[0].ansi.c_str() : "";
    std::vector<CommandArgument> rest(args.begin() + (count > 0 ? 1 : 0), args.end());
    if (strcmp(command, "info") == 0 && count == 1) return InfoCommand();
    if (strcmp(command, "demo") == 0 && count == 1) return DemoCommand();
    if (strcmp(command, "watch") == 0) return WatchCommand(rest);
    if (strcmp(command, "run") == 0) return RunCommand(rest);
    if (count == 1 && IsHelp(command)) {
        WriteOutput(kUsage);
        return kExitOk;
    }
    if (count == 1 && strcmp(command, "--version") == 0) return VersionCommand();
    if (count == 0) return UsageError(nullptr);
    std::string reason = std::string(strcmp(command, "info") == 0 || strcmp(command, "demo") == 0
                                         ? "extra arguments after "
                                         : "unknown command ") +
                         args[0].shown;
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
    return CloseSessionOrSay() ? kExitOk : kExitError;
}

// The console handler comes first of all: Wine's own default ends a program on Ctrl+C with exit code 0. Until
// a command is ready to stop cleanly (watch once its directories are open, run once its script is read), a
// Ctrl+C ends the process at once with exit code 130; info, demo and --version hold nothing to save.
int main() {
    CatchInterrupts();
    EndAtOnceOnInterrupt("");
    PrepareStandardStreams();
    int status = PickCommand(ReadCommandArguments());
    EndNormallyOnInterrupt();
    ReleaseInterrupts();
    return status;
}
