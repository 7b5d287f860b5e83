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
#include "monitor/pump.h"
#include "monitor/snapshot.h"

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
        int32_t left = dir->idleWalk ? 0 : static_cast<int32_t>(dir->walkTick + ReconcileInterval(dir) - now);
        DWORD wait = left < 0 ? 0 : static_cast<DWORD>(left);
        if (wait < soonest) soonest = wait;
    }
    return soonest;
}

// Between two folders of an idle walk: false to stop it there.
static bool PauseBetweenFolders(WalkPause *pause) {
    if (pause->hasDeadline && static_cast<int32_t>(pause->deadline - GetTickCount()) <= 0) return false;
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(pause->handleCount, pause->handles, FALSE, 0, kWakeMask);
        if (r == WAIT_TIMEOUT) return !pause->instance->messagesLeft;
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
    for (const char *folder = FirstBurstFolder(journal); folder; folder = NextBurstFolder(journal, folder))
        if (IsBelowFolder(name, folder)) return true;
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

static IdleWalk *StartIdleWalk(ExtenderInstance *instance, const MonitoredDir *dir) {
    IdleWalk *idle = static_cast<IdleWalk *>(AllocBlock(instance, sizeof(IdleWalk)));
    if (HasError(instance)) return nullptr;
    idle->found = nullptr;
    idle->foundEnd = &idle->found;
    idle->unlisted = nullptr;
    idle->unlistedCount = 0;
    idle->unread = 0;
    idle->dirSetVersion = instance->dirSetVersion;
    idle->snapshotVersion = dir->snapshotVersion;
    idle->spentMs = 0;
    idle->pending = static_cast<PendingFolder *>(AllocBlock(instance, sizeof(PendingFolder)));
    if (HasError(instance)) {
        FreeBlock(idle);
        return nullptr;
    }
    idle->pending->next = nullptr;
    idle->pending->linkDepth = 0;
    idle->pending->name[0] = 0;  // the root
    return idle;
}

// The directory's idle walk, begun anew when the directory set or its stored snapshot changed since it began:
// what it found so far could no longer be compared.
static IdleWalk *CurrentIdleWalk(ExtenderInstance *instance, MonitoredDir *dir) {
    IdleWalk *idle = dir->idleWalk;
    if (idle && (idle->dirSetVersion != instance->dirSetVersion || idle->snapshotVersion != dir->snapshotVersion)) {
        FreeIdleWalk(idle);
        idle = nullptr;
    }
    if (!idle) idle = StartIdleWalk(instance, dir);
    dir->idleWalk = idle;
    return idle;
}

// Lists the idle walk's next folder, with a path buffer and find data of its own: a window procedure that
// runs between folders may call into the extender and use the instance's. Files go to what the walk found,
// subfolders to its folders still to list.
static void ListNextFolder(ExtenderInstance *instance, const MonitoredDir *dir, IdleWalk *idle) {
    char path[kPathBufferSize];
    WIN32_FIND_DATAA findData;
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    walk.path = path;
    walk.findData = &findData;
    CopyText(path, dir->rootPath);
    walk.relativeStart = path + dir->rootLength;
    walk.listEnd = idle->foundEnd;
    walk.queue = &idle->pending;
    walk.lists.unlisted = idle->unlisted;
    walk.counts.unlisted = idle->unlistedCount;
    PendingFolder *folder = idle->pending;
    idle->pending = folder->next;
    walk.linkDepth = folder->linkDepth;
    char *end;
    WCHAR *wideEnd;
    if (PlaceRelativeName(&walk, folder->name, &end, &wideEnd)) WalkDirectory(&walk, end, wideEnd);
    else idle->unread = 1;  // it cannot be listed again by its path: what was found cannot stand for a walk
    FreeBlock(folder);
    idle->foundEnd = walk.listEnd;
    idle->unlisted = walk.lists.unlisted;
    idle->unlistedCount = walk.counts.unlisted;
    if (walk.counts.unread) idle->unread = 1;
    walk.lists.unlisted = nullptr;
    FreeWalkLists(&walk.lists);
}

// Goes on with the directory's idle walk folder by folder, until it is done or the pause ends it. True when
// it is done; false when it stopped (it goes on at the next idle moment) or the directory set changed.
static bool ContinueIdleWalk(ExtenderInstance *instance, MonitoredDir *dir, WalkPause *pause) {
    IdleWalk *idle = CurrentIdleWalk(instance, dir);
    if (!idle) return false;
    DWORD start = GetTickCount();
    for (;;) {
        if (!PauseBetweenFolders(pause)) {
            // A window procedure may have closed this directory: then nothing of it may be touched.
            if (instance->dirSetVersion == pause->dirSetVersion) idle->spentMs += GetTickCount() - start;
            return false;
        }
        if (!idle->pending) break;
        ListNextFolder(instance, dir, idle);
        if (HasError(instance)) break;
    }
    idle->spentMs += GetTickCount() - start;
    return true;
}

// The directory whose idle walk is under way, else the first that is due for one; -1 when none is.
static int FirstDueDirectory(const ExtenderInstance *instance) {
    DWORD now = GetTickCount();
    int due = -1;
    for (int i = 0; i < instance->dirCount; i++) {
        const MonitoredDir *dir = instance->dirs[i];
        if (!CanReconcile(dir)) continue;
        if (dir->idleWalk) return i;
        if (due < 0 && now - dir->walkTick >= ReconcileInterval(dir)) due = i;
    }
    return due;
}

bool ReconcileDueDirectory(ExtenderInstance *instance, WalkPause *pause) {
    int index = FirstDueDirectory(instance);
    if (index < 0) return false;
    MonitoredDir *dir = instance->dirs[index];
    if (!ContinueIdleWalk(instance, dir, pause)) return false;
    IdleWalk *idle = dir->idleWalk;
    dir->idleWalk = nullptr;
    dir->walkTick = GetTickCount();
    bool complete = !HasError(instance) && !idle->unread;
    if (HasError(instance)) instance->resultKind = kResultNone;  // short of memory: tried again later
    if (!complete) {
        FreeIdleWalk(idle);
        return false;
    }
    dir->walkMs = idle->spentMs;
    SnapshotEntry *walked = SortSnapshot(idle->found);
    idle->found = nullptr;
    LinkNode *unlisted = idle->unlisted;
    idle->unlisted = nullptr;
    FreeIdleWalk(idle);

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
