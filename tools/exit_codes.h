// The exit codes of kovrahost, shared by its commands and its Ctrl+C handling.
#pragma once

enum {
    kExitOk = 0,            // done; for watch: --count changes reported, or standard output closed
    kExitError = 1,         // the extender reported an error, or a script failed
    kExitUsage = 2,         // wrong arguments: a short message (or the usage) is on standard error
    kExitTimedOut = 3,      // watch: --timeout passed without a change before --count was reached
    kExitInterrupted = 130  // ended by Ctrl+C, after KovraClose and the instance's release
};
