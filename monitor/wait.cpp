// The wait loop: KovraWait blocks on every change notification and the thread's messages at once.
#include "monitor/wait.h"

#include <windows.h>

#include "common/constants.h"
#include "interface/instance.h"
#include "interface/messages.h"
#include "monitor/changes.h"
#include "monitor/dirset.h"
#include "monitor/report.h"

// The handles one wait passes to the system: those of the monitored directories, less any whose
// notification could not be re-armed during this call (a handle that stays signalled would
// otherwise be seen again at every poll).
struct WaitSet {
    HANDLE handles[kMaxDirectories];
    int dirIndex[kMaxDirectories];
    int count;
    unsigned disarmed;        // bit i: directory i is left out for the rest of the call
    uint32_t dirSetVersion;   // the directory set the handles were taken from
};

enum WaitOutcome { kWaitTimedOut, kWaitSignalled, kWaitInput, kWaitFailed };

static void FillWaitSet(const ExtenderInstance *instance, WaitSet *set) {
    set->count = 0;
    for (int i = 0; i < instance->dirCount; i++) {
        if ((set->disarmed >> i & 1) || instance->notifyHandles[i] == INVALID_HANDLE_VALUE) continue;
        set->handles[set->count] = instance->notifyHandles[i];
        set->dirIndex[set->count] = i;
        set->count++;
    }
    set->dirSetVersion = instance->dirSetVersion;
}

// One wait on the set and the message queue. For a signalled handle, *dirIndex names its directory.
static WaitOutcome WaitOnce(const WaitSet *set, DWORD waitTime, int *dirIndex) {
    DWORD r = MsgWaitForMultipleObjects(set->count, set->handles, FALSE, waitTime, kWakeMask);
    if (r == WAIT_TIMEOUT) return kWaitTimedOut;
    if (r < static_cast<DWORD>(set->count)) {
        *dirIndex = set->dirIndex[r];
        return kWaitSignalled;
    }
    if (r == static_cast<DWORD>(set->count)) return kWaitInput;
    return kWaitFailed;
}

// Dispatches every message of the thread. A window procedure may call into the extender again on
// this instance; the call state of the running wait is kept, and a changed directory set is picked
// up. Returns false when no directory is left to wait on.
static bool PumpMessages(ExtenderInstance *instance, WaitSet *set) {
    StringService service = instance->stringService;
    uint32_t context = instance->serviceContext;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    instance->resultKind = kResultNone;
    instance->stringService = service;
    instance->serviceContext = context;
    if (set->dirSetVersion != instance->dirSetVersion) {
        set->disarmed = 0;
        FillWaitSet(instance, set);
    }
    return instance->dirCount > 0;
}

static void MarkChanged(ExtenderInstance *instance, WaitSet *set, int dirIndex) {
    instance->dirs[dirIndex]->changed = 1;
    if (!FindNextChangeNotification(instance->notifyHandles[dirIndex])) {
        set->disarmed |= 1u << dirIndex;
        FillWaitSet(instance, set);
    }
}

// Flags every directory that keeps signalling, for as long as polls find notifications without a gap.
// Returns false when no directory is left to wait on.
static bool CollectNotifications(ExtenderInstance *instance, WaitSet *set, int dirIndex) {
    MarkChanged(instance, set, dirIndex);
    for (;;) {
        switch (WaitOnce(set, 0, &dirIndex)) {
        case kWaitSignalled: MarkChanged(instance, set, dirIndex); break;
        case kWaitInput:
            if (!PumpMessages(instance, set)) return false;
            break;
        default: return true;
        }
    }
}

// Rescans the flagged directories in table order. Stops at the first failed rescan.
static void RescanChangedDirectories(ExtenderInstance *instance) {
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *dir = instance->dirs[i];
        if (!dir->changed) continue;
        RescanDirectory(instance, dir);
        dir->changed = 0;
        if (HasError(instance)) return;
    }
}

// The wait time of the next wait: the deadline's remainder, or the fixed time of the call's mode.
static DWORD NextWaitTime(bool hasDeadline, DWORD fixedTime, DWORD deadline) {
    if (!hasDeadline) return fixedTime;
    int32_t remaining = static_cast<int32_t>(deadline - GetTickCount());
    return remaining < 1 ? 0 : static_cast<DWORD>(remaining);
}

void KovraWait(ExtenderInstance *instance, int32_t timeout, int32_t arrayFlag) {
    if (instance->dirCount == 0) {
        ReportError(instance, kMsgWaitBeforeOpen, kStatusScriptError, "", "");
        return;
    }
    if (instance->changeQueue) timeout = 0;
    bool hasDeadline = timeout > 0;
    DWORD fixedTime = timeout == -1 ? INFINITE : 0;
    DWORD deadline = hasDeadline ? GetTickCount() + static_cast<DWORD>(timeout) : 0;

    WaitSet set;
    set.disarmed = 0;
    FillWaitSet(instance, &set);
    bool waiting = true;
    while (waiting) {
        int dirIndex = 0;
        switch (WaitOnce(&set, NextWaitTime(hasDeadline, fixedTime, deadline), &dirIndex)) {
        case kWaitSignalled:
            if (!CollectNotifications(instance, &set, dirIndex)) {
                waiting = false;
                break;
            }
            Sleep(kSettleDelayMs);
            RescanChangedDirectories(instance);
            if (HasError(instance)) return;
            if (instance->changeQueue) waiting = false;
            else waiting = PumpMessages(instance, &set);
            break;
        case kWaitInput: waiting = PumpMessages(instance, &set); break;
        default: waiting = false;  // timed out, or the wait failed
        }
    }
    if (instance->changeQueue)
        ReportFirstChange(instance, arrayFlag);
    else
        ReportNoChange(instance, arrayFlag);
}
