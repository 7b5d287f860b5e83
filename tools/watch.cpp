// kovrahost watch: monitors up to ten directories in one instance and prints each change on a line of its own.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "change.h"
#include "commands.h"
#include "session.h"

namespace {

// KovraWait dispatches a posted message and waits on, so no message can end the wait: the loop waits in
// slices this long and looks at the Ctrl+C flag between them.
const int kInterruptSliceMs = 200;
const DWORD kHandlerJoinMs = 5000;  // longest the exit waits for the Ctrl+C handler's thread to end

struct WatchOptions {
    std::vector<std::string> directories;
    int subdirs = 0;
    std::string include;
    std::string exclude;
    int timeoutMs = -1;   // -1: no limit
    long count = -1;      // -1: no limit
    ChangeFormat format = kFormatText;
};

volatile LONG g_interrupted;
HANDLE volatile g_handlerThread;  // the thread the Ctrl+C handler ran on, joined before the exit

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    HANDLE self = nullptr;
    if (!g_handlerThread &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
        g_handlerThread = self;
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

bool Interrupted() {
    return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0;
}

// Waits for the handler's thread to end: a thread still ending when the process exits can crash Wine.
void JoinHandlerThread() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (HANDLE thread = g_handlerThread) {
        WaitForSingleObject(thread, kHandlerJoinMs);
        CloseHandle(thread);
        g_handlerThread = nullptr;
    }
}

// A decimal integer in [low, high], the whole text.
bool ParseInteger(const char *text, long low, long high, long *value) {
    if (!text || !*text) return false;
    char *end;
    long v = strtol(text, &end, 10);
    if (*end || v < low || v > high) return false;
    *value = v;
    return true;
}

// Fills the options; on a wrong argument prints the usage and returns false.
bool ParseWatchArguments(int argc, char **argv, WatchOptions *o, int *status) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number;
        if (optionsEnd || a[0] != '-' || a[1] != '-') {
            o->directories.push_back(a);
        } else if (strcmp(a, "--") == 0) {
            optionsEnd = true;
        } else if (strcmp(a, "--subdirs") == 0) {
            o->subdirs = 1;
        } else if (strcmp(a, "--include") == 0 && value) {
            o->include = value, i++;
        } else if (strcmp(a, "--exclude") == 0 && value) {
            o->exclude = value, i++;
        } else if (strcmp(a, "--timeout") == 0 && ParseInteger(value, -1, 0x7FFFFFFF, &number)) {
            o->timeoutMs = (int)number, i++;
        } else if (strcmp(a, "--count") == 0 && ParseInteger(value, 1, 0x7FFFFFFF, &number)) {
            o->count = number, i++;
        } else if (strcmp(a, "--format") == 0 && value && ParseChangeFormat(value, &o->format)) {
            i++;
        } else {
            std::string reason = std::string("watch: wrong or incomplete option ") + a;
            *status = UsageError(reason.c_str());
            return false;
        }
    }
    if (o->directories.empty()) {
        *status = UsageError("watch: no directory given");
        return false;
    }
    return true;
}

// Opens every directory; on the extender's error prints its message and returns false.
bool OpenDirectories(const WatchOptions &o) {
    for (const std::string &directory : o.directories) {
        HostResult r = HostCall("kovraopen", {directory, o.subdirs, o.include, o.exclude});
        if (r.status != 0) {
            fprintf(stderr, "%s\n", r.value.text.c_str());
            return false;
        }
    }
    return true;
}

// The wait loop: returns the exit code.
int WatchChanges(const WatchOptions &o) {
    long seen = 0;
    DWORD quietSince = GetTickCount();
    for (;;) {
        if (Interrupted()) return kExitInterrupted;
        int slice = kInterruptSliceMs;
        if (o.timeoutMs >= 0) {
            long left = (long)o.timeoutMs - (long)(GetTickCount() - quietSince);
            if (left < slice) slice = left < 0 ? 0 : (int)left;
        }
        HostResult r = HostCall("kovrawait", {slice, 1});
        if (r.status != 0) {
            fprintf(stderr, "%s\n", r.value.text.c_str());
            return kExitError;
        }
        Change change;
        if (!ChangeFromResult(r, &change)) {
            if (o.timeoutMs >= 0 && GetTickCount() - quietSince >= (DWORD)o.timeoutMs) return kExitOk;
            continue;
        }
        printf("%s\n", FormatChange(change, o.format).c_str());
        fflush(stdout);
        quietSince = GetTickCount();
        if (o.count > 0 && ++seen >= o.count) return kExitOk;
    }
}

}  // namespace

int WatchCommand(int argc, char **argv) {
    WatchOptions o;
    int status = kExitOk;
    if (!ParseWatchArguments(argc, argv, &o, &status)) return status;
    if (!OpenSessionOrSay(kExtenderFile)) return kExitError;
    // Installed before the directories are opened, so that Ctrl+C at any moment ends through the clean path.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (!OpenDirectories(o)) {
        status = kExitError;
    } else {
        fprintf(stderr, "kovrahost: watching %u director%s; Ctrl+C ends\n", (unsigned)o.directories.size(),
                o.directories.size() == 1 ? "y" : "ies");
        fflush(stderr);
        status = WatchChanges(o);
    }
    HostCall("kovraclose");
    CloseSessionOrSay();
    JoinHandlerThread();
    return status;
}
