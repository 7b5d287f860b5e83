// Walks that check a stored snapshot against the disk while a wait is idle: a change that the journal
// never reported (a write through a link from outside the tree, a folder entry brought up to date late,
// a system that drops records) is found, and the journal that missed it is not trusted again.
#include "monitor/reconcile.h"

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/snapshot.h"
#include "monitor/wait.h"

static DWORD ReconcileInterval(const MonitoredDir *dir) {
    DWORD scaled = dir->walkMs * kReconcileWalkFactor;
    return scaled > kReconcileMinMs ? scaled : kReconcileMinMs;
}

static bool CanReconcile(const MonitoredDir *dir) { return !dir->rootGone && !dir->changed; }

DWORD TimeToReconcile(const ExtenderInstance *instance) {
    DWORD soonest = INFINITE;
    DWORD now = GetTickCount();
    for (int i = 0; i < instance->dirCount; i++) {
        const MonitoredDir *dir = instance->dirs[i];
        if (!CanReconcile(dir)) continue;
        int32_t left = static_cast<int32_t>(dir->walkTick + ReconcileInterval(dir) - now);
        DWORD wait = left < 0 ? 0 : static_cast<DWORD>(left);
        if (wait < soonest) soonest = wait;
    }
    return soonest;
}

bool PauseBetweenFolders(SnapshotWalk *walk) {
    WalkPause *pause = walk->pause;
    if (pause->hasDeadline && static_cast<int32_t>(pause->deadline - GetTickCount()) <= 0) return false;
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(pause->handleCount, pause->handles, FALSE, 0, kWakeMask);
        if (r == WAIT_TIMEOUT) return true;
        if (r != pause->handleCount) return false;  // a signal, or a failed poll
        DispatchMessagesKeepingCall(pause->instance);
        if (pause->instance->dirSetVersion != pause->dirSetVersion) return false;
    }
}

// Whether a collected name is the given one or a folder above it, in the extender's folding.
static bool JournalExplains(const DirJournal *journal, const char *name) {
    if (journal->untrusted) return true;  // it admitted losing names: its next rescan walks anyway
    for (const char *known = FirstJournalName(journal); known; known = NextJournalName(journal, known))
        if (CompareNames(known, name) == 0 || IsBelowFolder(name, known)) return true;
    return false;
}

// What a walk found against the stored entries.
struct Differences {
    unsigned count;        // new, gone, or another size or last-write time
    unsigned unexplained;  // of those, named by the journal neither directly nor by a folder above them
    unsigned unreadBefore; // of those, in folders the last whole walk could not list: no journal names them
};

// Compares the walk's entries with the stored ones, both in descending name order; with journal, also
// which differences it explains. Entries in folders the walk could not list are not compared.
static Differences CountDifferences(const SnapshotEntry *walked, const SnapshotEntry *stored, const LinkNode *unlisted,
                                    const MonitoredDir *dir, const DirJournal *journal) {
    Differences found = {0, 0, 0};
    while (walked || stored) {
        int order = !walked ? 1 : !stored ? -1 : CompareNames(stored->name, walked->name);
        const char *name = order > 0 ? stored->name : walked->name;
        bool differs = order != 0 || walked->size != stored->size || walked->lastWriteTime != stored->lastWriteTime;
        if (differs && unlisted && IsAtOrBelowAny(unlisted, name)) differs = false;
        if (differs) {
            found.count++;
            if (IsAtOrBelowAny(dir->unlisted, name)) found.unreadBefore++;
            else if (journal && !JournalExplains(journal, name)) found.unexplained++;
        }
        if (order >= 0) stored = stored->next;
        if (order <= 0) walked = walked->next;
    }
    return found;
}

// Collects what the journal has received by now, after the settle pause: a record still on its way
// is no miss. False when the journal had to be closed.
static bool CollectPendingRecords(ExtenderInstance *instance, int index) {
    MonitoredDir *dir = instance->dirs[index];
    Sleep(kSettleDelayMs);
    if (WaitForSingleObject(dir->journal->overlapped.hEvent, 0) != WAIT_OBJECT_0) return true;
    if (CollectJournal(dir->journal)) return true;
    CloseDirectoryJournal(instance, index);
    return false;
}

// Walks the directory with a path buffer and find data of its own: a window procedure that runs between
// folders may call into the extender and use the instance's.
// A walk that met a folder it could not list keeps its name in *unlisted, for the caller to free.
static SnapshotEntry *WalkPausing(ExtenderInstance *instance, const MonitoredDir *dir, WalkPause *pause, bool *complete,
                                  LinkNode **unlisted) {
    char path[kPathBufferSize];
    WIN32_FIND_DATAA findData;
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    walk.path = path;
    walk.findData = &findData;
    CopyText(path, dir->rootPath);
    walk.relativeStart = path + dir->rootLength;
    walk.pause = pause;
    WalkDirectory(&walk, walk.relativeStart, walk.wideRelativeStart);
    *complete = !walk.abandoned && !walk.counts.unread && !HasError(instance);
    *unlisted = walk.lists.unlisted;
    walk.lists.unlisted = nullptr;
    FreeWalkLists(&walk.lists);
    if (!*complete) {
        FreeList(walk.list);
        return nullptr;
    }
    return SortSnapshot(walk.list);
}

static int FirstDueDirectory(const ExtenderInstance *instance) {
    DWORD now = GetTickCount();
    for (int i = 0; i < instance->dirCount; i++) {
        const MonitoredDir *dir = instance->dirs[i];
        if (CanReconcile(dir) && now - dir->walkTick >= ReconcileInterval(dir)) return i;
    }
    return -1;
}

bool ReconcileDueDirectory(ExtenderInstance *instance, WalkPause *pause) {
    int index = FirstDueDirectory(instance);
    if (index < 0) return false;
    MonitoredDir *dir = instance->dirs[index];
    DWORD start = GetTickCount();
    bool complete = false;
    LinkNode *unlisted = nullptr;
    SnapshotEntry *walked = WalkPausing(instance, dir, pause, &complete, &unlisted);
    if (instance->dirSetVersion != pause->dirSetVersion) {  // the directory may be gone
        FreeList(walked);
        FreeList(unlisted);
        return false;
    }
    if (HasError(instance)) instance->resultKind = kResultNone;  // short of memory: tried again later
    dir->walkTick = GetTickCount();
    if (!complete) {
        FreeList(unlisted);
        return false;
    }
    dir->walkMs = dir->walkTick - start;

    if (CountDifferences(walked, dir->snapshot, unlisted, dir, nullptr).count != 0) {
        if (dir->journal && CollectPendingRecords(instance, index)) {
            Differences found = CountDifferences(walked, dir->snapshot, unlisted, dir, dir->journal);
            if (found.unexplained) {
                dir->journalMissed = 1;
                CloseDirectoryJournal(instance, index);
            } else if (found.unreadBefore) {
                dir->journal->untrusted = 1;  // a folder that can be listed now: its rescan walks the whole tree
            }
        }
        dir->changed = 1;
    }
    FreeList(walked);
    FreeList(unlisted);
    return dir->changed != 0;
}
