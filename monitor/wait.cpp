// The wait loop: KovraWait blocks on every change notification and the thread's messages at once.
#include "monitor/wait.h"

#include <windows.h>

#include "common/constants.h"
#include "interface/instance.h"
#include "interface/messages.h"
#include "monitor/changes.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "monitor/pump.h"
#include "monitor/reconcile.h"
#include "monitor/report.h"
#include "monitor/roots.h"
#include "monitor/trust.h"

// The handles one wait passes to the system: for each monitored directory its journal's event, or
// its notification, and the event its link journals share. A directory with neither of the first two is
// rescanned by polling instead. In dirIndex, the link journals' event stands as its directory's index plus
// kLinkEventIndex.
const int kLinkEventIndex = kMaxDirectories;
struct WaitSet {
    HANDLE handles[2 * kMaxDirectories];
    int dirIndex[2 * kMaxDirectories];
    int count;
    uint32_t dirSetVersion;   // the directory set the handles were taken from
};

enum WaitOutcome {
    kWaitTimedOut,
    kWaitSignalled,
    kWaitInput,
    kWaitFailed,
    kWaitAgain,   // a wait cut short for a polling rescan that was not yet due; time is left
};

static bool HasNotification(const ExtenderInstance *instance, int i) {
    return instance->dirs[i]->journal || instance->notifyHandles[i] != INVALID_HANDLE_VALUE;
}

static HANDLE WaitHandleOf(const ExtenderInstance *instance, int i) {
    DirJournal *journal = instance->dirs[i]->journal;
    return journal ? journal->overlapped.hEvent : instance->notifyHandles[i];
}

static void AddToWaitSet(WaitSet *set, HANDLE handle, int dirIndex) {
    set->handles[set->count] = handle;
    set->dirIndex[set->count] = dirIndex;
    set->count++;
}

static void FillWaitSet(const ExtenderInstance *instance, WaitSet *set) {
    set->count = 0;
    for (int i = 0; i < instance->dirCount; i++) {
        if (!HasNotification(instance, i)) continue;
        AddToWaitSet(set, WaitHandleOf(instance, i), i);
        const MonitoredDir *dir = instance->dirs[i];
        if (dir->linkEvent && dir->linkJournals) AddToWaitSet(set, dir->linkEvent, kLinkEventIndex + i);
    }
    set->dirSetVersion = instance->dirSetVersion;
}

// One wait on the set and the message queue. For a signalled handle, *dirIndex names its directory.
// Messages that a dispatch left in the queue no longer wake a wait (the system wakes it for new input
// only), so after such a dispatch the wait only looks at the handles and then reports input.
static WaitOutcome WaitOnce(const ExtenderInstance *instance, const WaitSet *set, DWORD waitTime, int *dirIndex) {
    if (instance->messagesLeft) waitTime = 0;
    DWORD r = MsgWaitForMultipleObjects(set->count, set->handles, FALSE, waitTime, kWakeMask);
    if (r == WAIT_TIMEOUT) return instance->messagesLeft ? kWaitInput : kWaitTimedOut;
    if (r < static_cast<DWORD>(set->count)) {
        *dirIndex = set->dirIndex[r];
        return kWaitSignalled;
    }
    if (r == static_cast<DWORD>(set->count)) return kWaitInput;
    return kWaitFailed;
}

// Dispatches the messages of the thread and picks up a changed directory set. Returns false when
// no directory is left to wait on.
static bool PumpMessages(ExtenderInstance *instance, WaitSet *set) {
    DispatchMessagesKeepingCall(instance);
    FillWaitSet(instance, set);
    return instance->dirCount > 0;
}

// A notification that cannot be re-armed would stay signalled, so it is replaced by a new one on the
// same path. When that cannot be opened either, or fails to re-arm in its turn, the directory is polled
// for the rest of the call, and a later call tries again to open one.
static void RearmNotification(ExtenderInstance *instance, WaitSet *set, int dirIndex) {
    HANDLE handle = instance->notifyHandles[dirIndex];
    if (FindNextChangeNotification(handle)) return;
    FindCloseChangeNotification(handle);
    MonitoredDir *dir = instance->dirs[dirIndex];
    handle = dir->rearmFailed ? INVALID_HANDLE_VALUE : OpenDirectoryNotification(instance, dir);
    dir->rearmFailed = 1;
    instance->notifyHandles[dirIndex] = handle;
    if (handle == INVALID_HANDLE_VALUE) dir->pollTick = GetTickCount();
    FillWaitSet(instance, set);
}

// A journal whose read failed, or that cannot be read again, is closed for good, and the directory is
// watched by its notification, left signalled meanwhile: the rescan that follows walks the whole tree.
static void MarkChanged(ExtenderInstance *instance, WaitSet *set, int dirIndex) {
    if (dirIndex >= kLinkEventIndex) {  // behind a link: its records go into the directory's journal
        MonitoredDir *dir = instance->dirs[dirIndex - kLinkEventIndex];
        dir->changed = 1;
        CollectLinkJournals(dir);
        return;
    }
    MonitoredDir *dir = instance->dirs[dirIndex];
    dir->changed = 1;
    if (!dir->journal) {
        RearmNotification(instance, set, dirIndex);
        return;
    }
    if (CollectJournal(dir->journal)) return;
    CloseDirectoryJournal(instance, dirIndex);
    if (instance->notifyHandles[dirIndex] != INVALID_HANDLE_VALUE) RearmNotification(instance, set, dirIndex);
    FillWaitSet(instance, set);
}

// Gives each directory that lost its notification a new one. It is flagged for a rescan: nothing
// signalled the changes made while it had none. A directory whose folder is gone is left to its polls.
static void ReopenLostNotifications(ExtenderInstance *instance) {
    for (int i = 0; i < instance->dirCount; i++) {
        instance->dirs[i]->rearmFailed = 0;
        if (HasNotification(instance, i) || instance->dirs[i]->rootGone) continue;
        HANDLE handle = OpenDirectoryNotification(instance, instance->dirs[i]);
        if (handle == INVALID_HANDLE_VALUE) continue;
        instance->notifyHandles[i] = handle;
        instance->dirs[i]->changed = 1;
    }
}

// Milliseconds until a directory without a notification is due for its polling rescan; INFINITE
// when every directory has a notification.
static DWORD TimeToNextPoll(const ExtenderInstance *instance) {
    DWORD soonest = INFINITE;
    DWORD now = GetTickCount();
    for (int i = 0; i < instance->dirCount; i++) {
        if (HasNotification(instance, i)) continue;
        int32_t left = static_cast<int32_t>(instance->dirs[i]->pollTick + kUnwatchedPollMs - now);
        DWORD wait = left < 0 ? 0 : static_cast<DWORD>(left);
        if (wait < soonest) soonest = wait;
    }
    return soonest;
}

// Flags every directory without a notification whose polling rescan is due; true when there was one.
static bool FlagDuePolls(ExtenderInstance *instance) {
    bool any = false;
    DWORD now = GetTickCount();
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *dir = instance->dirs[i];
        if (HasNotification(instance, i) || static_cast<int32_t>(now - dir->pollTick) < static_cast<int32_t>(kUnwatchedPollMs))
            continue;
        dir->changed = 1;
        dir->pollTick = now;
        any = true;
    }
    return any;
}

// Milliseconds until the next check that every watched folder is still the one it was opened on.
static DWORD TimeToRootCheck(const ExtenderInstance *instance) {
    int32_t left = static_cast<int32_t>(instance->rootCheckTick + kRootCheckMs - GetTickCount());
    return left < 0 ? 0 : static_cast<DWORD>(left);
}

// A folder removed, or removed and made again, may signal nothing at all: once a second each watched
// folder is compared with the one its notification was opened on. One that has gone or been replaced
// stops being watched and is flagged, so that its rescan finds it gone or walks the new folder.
static bool CheckRootsIfDue(ExtenderInstance *instance) {
    if (TimeToRootCheck(instance) > 0) return false;
    instance->rootCheckTick = GetTickCount();
    bool any = false;
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *dir = instance->dirs[i];
        if (dir->rootGone || IsSameRoot(instance, dir)) continue;
        StopWatchingDirectory(instance, i);
        dir->changed = 1;
        any = true;
    }
    return any;
}

static bool AnyFlagged(const ExtenderInstance *instance) {
    for (int i = 0; i < instance->dirCount; i++)
        if (instance->dirs[i]->changed) return true;
    return false;
}

// How one call waits: without limit, not at all, or until a deadline.
struct WaitMode {
    bool hasDeadline;
    DWORD fixedTime;   // without a deadline: INFINITE or 0
    DWORD deadline;
};

static bool DeadlinePassed(const WaitMode *mode) {
    return mode->hasDeadline && static_cast<int32_t>(mode->deadline - GetTickCount()) <= 0;
}

// Whether some handle of the set is signalled, without looking at the message queue; *dirIndex names its
// directory.
static bool AnyHandleSignalled(const WaitSet *set, int *dirIndex) {
    if (set->count == 0) return false;
    DWORD r = WaitForMultipleObjects(set->count, set->handles, FALSE, 0);
    if (r >= static_cast<DWORD>(set->count)) return false;
    *dirIndex = set->dirIndex[r];
    return true;
}

// Flags every directory that keeps signalling, for as long as polls find notifications without a gap
// and the call's deadline has not passed; dirIndex names the directory that started the burst, or is
// -1. Messages that arrive meanwhile are dispatched, but they do not prolong the burst: a window that
// receives messages without a pause would otherwise hold back every change. Returns false when the wait
// is to end: no directory is left to wait on, or a poll failed.
static bool CollectNotifications(ExtenderInstance *instance, WaitSet *set, const WaitMode *mode, int dirIndex) {
    FillWaitSet(instance, set);  // a check of the folders may have closed handles
    if (dirIndex >= 0) MarkChanged(instance, set, dirIndex);
    for (;;) {
        if (DeadlinePassed(mode)) return true;
        switch (WaitOnce(instance, set, 0, &dirIndex)) {
        case kWaitSignalled: MarkChanged(instance, set, dirIndex); break;
        case kWaitInput:
            if (!PumpMessages(instance, set)) return false;
            if (!AnyHandleSignalled(set, &dirIndex)) return true;
            MarkChanged(instance, set, dirIndex);
            break;
        case kWaitTimedOut: return true;
        default: return false;   // the poll failed
        }
    }
}

// Whether the call may still wait: it has no time-out, or its deadline has not passed. A call with time-out 0,
// and one that found changes queued, does not.
static bool MayWaitLonger(const WaitMode *mode) {
    return mode->hasDeadline ? !DeadlinePassed(mode) : mode->fixedTime == INFINITE;
}

// The journals' events, with each one's directory, for the settle pause.
struct JournalEvents {
    HANDLE handles[2 * kMaxDirectories];
    int dirIndex[2 * kMaxDirectories];
    DWORD count;
};

static void AddJournalEvent(JournalEvents *events, HANDLE event, int dirIndex, const JournalEvents *left) {
    for (DWORD i = 0; i < left->count; i++)
        if (left->handles[i] == event) return;
    events->handles[events->count] = event;
    events->dirIndex[events->count++] = dirIndex;
}

// The events of the directories' journals, those in left out.
static void FillJournalEvents(const ExtenderInstance *instance, JournalEvents *events, const JournalEvents *left) {
    events->count = 0;
    for (int i = 0; i < instance->dirCount; i++) {
        const MonitoredDir *dir = instance->dirs[i];
        if (!dir->journal) continue;
        if (dir->journal->reading) AddJournalEvent(events, dir->journal->overlapped.hEvent, i, left);
        if (dir->linkEvent) AddJournalEvent(events, dir->linkEvent, i, left);
    }
}

// The pause between collecting and rescanning, which lets the changes of a burst arrive before the rescan.
// The journals' records are taken as they come: a burst then does not overflow a journal's buffer while the
// extender waits, and one burst is one rescan. While records keep arriving the pause goes on until one
// passes without any, up to kSettleMaxMs in all, for as long as the call may wait. Messages are not
// dispatched during the first kSettleDelayMs; beyond it they are, so that the script's windows do not
// freeze for the length of a burst. A window procedure that changes the directory set ends the pause.
static void Settle(ExtenderInstance *instance, const WaitMode *mode) {
    DWORD start = GetTickCount();
    DWORD quietFrom = start;
    uint32_t dirSetVersion = instance->dirSetVersion;
    JournalEvents left;  // link events still set once their records were taken
    left.count = 0;
    for (;;) {
        DWORD now = GetTickCount();
        DWORD settled = now - quietFrom, spent = now - start;
        if (settled >= kSettleDelayMs || spent >= kSettleMaxMs) return;
        bool extended = spent >= kSettleDelayMs;
        if (extended && !MayWaitLonger(mode)) return;
        DWORD wait = kSettleDelayMs - settled;
        if (wait > kSettleMaxMs - spent) wait = kSettleMaxMs - spent;
        JournalEvents events;
        FillJournalEvents(instance, &events, &left);
        DWORD r;
        if (extended) {
            r = MsgWaitForMultipleObjects(events.count, events.handles, FALSE, wait, kWakeMask);
        } else if (events.count) {
            r = WaitForMultipleObjects(events.count, events.handles, FALSE, wait);
        } else {
            Sleep(wait);
            continue;
        }
        if (r == WAIT_TIMEOUT) continue;
        if (extended && r == events.count) {
            DispatchMessagesKeepingCall(instance);
            if (instance->dirSetVersion != dirSetVersion) return;
            continue;
        }
        if (r >= events.count) {  // a failed wait: the rest of the pause as it always was
            Sleep(wait);
            continue;
        }
        int index = events.dirIndex[r];
        HANDLE event = events.handles[r];
        bool isLinkEvent = event == instance->dirs[index]->linkEvent;
        instance->dirs[index]->changed = 1;
        TakeJournalRecords(instance, index);
        // The link journals' event is set again while their reads keep ending at once: it is left out for
        // the rest of the pause. The directory's own event, set again, means more records.
        if (isLinkEvent && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) left.handles[left.count++] = event;
        quietFrom = GetTickCount();
    }
}

// Rescans the flagged directories in table order. Stops at the first failed rescan.
static void RescanChangedDirectories(ExtenderInstance *instance) {
    NoteFoldersMovedBetweenTrees(instance);
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *dir = instance->dirs[i];
        if (!dir->changed) continue;
        RescanDirectory(instance, dir);
        dir->changed = 0;
        DropStaleIdleWalk(instance, dir);
        if (HasError(instance)) return;
    }
}

// The wait time of the next wait: the deadline's remainder, or the fixed time of the call's mode.
static DWORD NextWaitTime(const WaitMode *mode) {
    if (!mode->hasDeadline) return mode->fixedTime;
    int32_t remaining = static_cast<int32_t>(mode->deadline - GetTickCount());
    return remaining < 1 ? 0 : static_cast<DWORD>(remaining);
}

static DWORD Sooner(DWORD a, DWORD b) { return a < b ? a : b; }

// Before the wait sleeps, a directory that is due has its tree walked again; a signal or input found
// first is acted on first.
static WaitOutcome ReconcileIfIdle(ExtenderInstance *instance, const WaitSet *set, const WaitMode *mode, int *dirIndex) {
    WaitOutcome outcome = WaitOnce(instance, set, 0, dirIndex);
    if (outcome != kWaitTimedOut) return outcome;
    WalkPause pause = {instance, set->handles, static_cast<DWORD>(set->count), mode->hasDeadline, mode->deadline,
                       instance->dirSetVersion};
    if (ReconcileDueDirectory(instance, &pause)) return kWaitSignalled;
    return kWaitAgain;
}

// The next thing to act on: flags left from an earlier pass come first, then a signal, input, the
// end of the time allowed, a polling rescan or a check of the watched folders that has come due, or
// a walk that checks a tree while the wait is idle.
static WaitOutcome NextOutcome(ExtenderInstance *instance, WaitSet *set, const WaitMode *mode, int *dirIndex) {
    *dirIndex = -1;
    if (AnyFlagged(instance)) return kWaitSignalled;
    FillWaitSet(instance, set);
    DWORD waitTime = NextWaitTime(mode);
    if (waitTime > 0 && TimeToReconcile(instance) == 0) return ReconcileIfIdle(instance, set, mode, dirIndex);
    DWORD timerTime = Sooner(Sooner(TimeToNextPoll(instance), TimeToRootCheck(instance)), TimeToReconcile(instance));
    WaitOutcome outcome = WaitOnce(instance, set, Sooner(timerTime, waitTime), dirIndex);
    if (outcome != kWaitTimedOut) return outcome;
    bool flagged = FlagDuePolls(instance);
    if (CheckRootsIfDue(instance)) flagged = true;
    if (flagged) return kWaitSignalled;
    if (timerTime < waitTime && (mode->fixedTime == INFINITE || NextWaitTime(mode) > 0)) return kWaitAgain;
    return kWaitTimedOut;
}

void KovraWait(ExtenderInstance *instance, int32_t timeout, int32_t arrayFlag) {
    if (instance->dirCount == 0) {
        ReportError(instance, kMsgWaitBeforeOpen, kStatusScriptError, "", "");
        return;
    }
    if (instance->changeQueue) timeout = 0;
    WaitMode mode;
    mode.hasDeadline = timeout > 0;
    mode.fixedTime = timeout == -1 ? INFINITE : 0;
    mode.deadline = mode.hasDeadline ? GetTickCount() + static_cast<DWORD>(timeout) : 0;

    ReopenLostNotifications(instance);
    WaitSet set;
    FillWaitSet(instance, &set);
    bool waiting = true;
    // A window procedure may close every directory at any point of the wait: the call then ends at once.
    while (waiting && instance->dirCount > 0) {
        int dirIndex;
        switch (NextOutcome(instance, &set, &mode, &dirIndex)) {
        case kWaitSignalled:
            if (!CollectNotifications(instance, &set, &mode, dirIndex)) {
                waiting = false;
                break;
            }
            Settle(instance, &mode);
            RescanChangedDirectories(instance);
            if (HasError(instance)) return;
            // A call with a time-out ends once its deadline has passed and one rescan pass is done, even
            // while something keeps signalling.
            if (instance->changeQueue || DeadlinePassed(&mode)) waiting = false;
            else waiting = PumpMessages(instance, &set);
            break;
        case kWaitInput: waiting = PumpMessages(instance, &set); break;
        case kWaitAgain: break;
        default: waiting = false;  // timed out, or the wait failed
        }
    }
    if (instance->changeQueue)
        ReportFirstChange(instance, arrayFlag);
    else
        ReportNoChange(instance, arrayFlag);
}
