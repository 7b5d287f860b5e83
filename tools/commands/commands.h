// The commands of kovrahost, one file each; main in kovrahost.cpp picks one by its first argument.
#pragma once

#include <vector>

#include "exit_codes.h"

struct CommandArgument;


extern const char kExtenderFile[];       // the DLL every command loads: "Kovra34i.dll"
extern const char kKovrahostVersion[];   // this program's own version, shown by --version

int InfoCommand();                        // title, version, extender table, KovraVersion
int DemoCommand();                        // the embedded demo: a second thread writes, the reports are checked
int WatchCommand(const std::vector<CommandArgument> &args);  // arguments after "watch"
int RunCommand(const std::vector<CommandArgument> &args);    // arguments after "run": SCRIPT [args...]

// Prints the reason (when given) and the usage on standard error; returns kExitUsage.
int UsageError(const char *reason);

// kovrahost --version and kovrahost watch --version: this program's version and the extender's title and
// version, on standard output.
int VersionCommand();
