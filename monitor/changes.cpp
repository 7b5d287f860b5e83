// Change detection: rescanning a directory against its stored snapshot, and queueing what changed.
#include "monitor/changes.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/partial.h"
#include "monitor/queue.h"
#include "monitor/roots.h"
#include "monitor/snapshot.h"
#include "monitor/trust.h"

ChangeRecord **TakeFreshEntry(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry **old,
                              const SnapshotEntry *fresh, int order, ChangeRecord **queueEnd) {
    if (order < 0) return QueueChange(instance, dir, fresh, 1, queueEnd);
    SnapshotEntry *matched = *old;
    if (EntryLastWriteTime(matched) != EntryLastWriteTime(fresh))
        queueEnd = QueueChange(instance, dir, fresh, 0, queueEnd);
    *old = matched->next;
    FreeEntry(dir, matched);
    return queueEnd;
}

// Drops the fresh entries that lie in folders the walk could not list whole: what was stored there stands.
static SnapshotEntry *DropUnlistedEntries(MonitoredDir *dir, SnapshotEntry *fresh, const LinkNode *unlisted) {
    if (!unlisted) return fresh;
    SnapshotEntry **link = &fresh;
    while (*link) {
        SnapshotEntry *entry = *link;
        if (!IsEntryAtOrBelowAny(unlisted, entry)) {
            link = &entry->next;
            continue;
        }
        *link = entry->next;
        FreeEntry(dir, entry);
    }
    return fresh;
}

// One merge pass over the old and the fresh list, both in descending name order. Fresh entries are
// relinked into the new stored list; old ones are freed, but for those in folders that could not be
// listed (a refused folder, a listing that failed part-way, a root that cannot be read), which stay. Returns
// whether the next rescan may look up just the names the journal reports. A root that has gone is left
// without its notification and journal, to be polled until it is back, its stored snapshot kept.
static bool RescanWholeTree(ExtenderInstance *instance, MonitoredDir *dir) {
    SnapshotEntry *old = dir->snapshot;
    WalkCounts counts;
    WalkLists lists = {};
    DWORD start = GetTickCount();
    SnapshotEntry *fresh = TakeSnapshot(instance, dir, &counts, &lists);
    if (HasError(instance)) return false;
    dir->walkTick = GetTickCount();
    dir->walkMs = dir->walkTick - start;
    fresh = DropUnlistedEntries(dir, fresh, lists.unlisted);

    ChangeRecord **queueEnd = FindQueueEnd(instance);
    SnapshotEntry *kept = nullptr;
    SnapshotEntry **keptEnd = &kept;
    bool changed = false;
    while (old || fresh) {
        int order = !fresh ? 1 : !old ? -1 : CompareEntries(old, fresh);
        if (order > 0) {  // the old file has gone, or lies where the walk could not read
            SnapshotEntry *gone = old;
            old = old->next;
            if (lists.unlisted && IsEntryAtOrBelowAny(lists.unlisted, gone)) {
                *keptEnd = gone;
                keptEnd = &gone->next;
            } else {
                FreeEntry(dir, gone);
                changed = true;
            }
            continue;
        }
        if (order < 0 || !SameFileState(old, fresh)) changed = true;
        queueEnd = TakeFreshEntry(instance, dir, &old, fresh, order, queueEnd);
        *keptEnd = fresh;
        keptEnd = &fresh->next;
        fresh = fresh->next;
    }
    *keptEnd = nullptr;
    dir->snapshot = kept;
    if (changed) dir->snapshotVersion++;
    IndexSnapshot(instance, dir);
    dir->treeEntries = counts.listed;
    KeepWalkLists(dir, &lists);
    TrustLinkJournals(dir);  // the walk read every link
    if (counts.rootUnread && !RootExists(instance, dir)) StopWatchingDirectory(instance, IndexOfDirectory(instance, dir));
    else WatchLinkedFolders(instance, dir, &lists.journals);
    FreeWalkLists(&lists);
    return NamesCanStandForWalk(&counts);
}

// Records that arrived since the wait collected the journal (during the settle pause, say) are taken
// too: the removal of a name may be among them. False when the journal had to be closed.
bool TakeJournalRecords(ExtenderInstance *instance, int index) {
    CollectLinkJournals(instance->dirs[index]);
    DirJournal *journal = instance->dirs[index]->journal;
    if (WaitForSingleObject(journal->overlapped.hEvent, 0) != WAIT_OBJECT_0 || CollectJournal(journal)) return true;
    CloseDirectoryJournal(instance, index);
    return false;
}

// A directory with a trusted journal rescans just the names it reported, when that is cheaper than a
// walk and the disk agrees with every name; the names are forgotten once a rescan has covered them, and
// kept when it failed. A walk after which names cannot stand for a walk leaves the journal untrusted, so
// that the next rescan walks again. A directory whose folder had gone is watched again once it is back,
// and walked against its stored snapshot.
void RescanDirectory(ExtenderInstance *instance, MonitoredDir *dir) {
    int index = IndexOfDirectory(instance, dir);
    if (dir->rootGone) {
        if (!RootExists(instance, dir)) return;
        WatchDirectoryAgain(instance, index);
        if (HasError(instance)) return;
        if (dir->journal) dir->journal->untrusted = 1;
    }
    DirJournal *journal = dir->journal;
    if (journal && !TakeJournalRecords(instance, index)) journal = nullptr;
    if (journal && JournalSaysNothingChanged(dir)) return;
    if (journal && NamesPointElsewhere(instance, dir)) DistrustOtherJournals(instance, dir);
    if (journal && !NoteRenamedFolders(instance, dir, journal)) {
        CloseDirectoryJournal(instance, index);
        journal = nullptr;
    }
    bool looked = journal && JournalCanStandForWalk(dir) && RescanReportedNames(instance, dir);
    bool namesWillDo = looked || RescanWholeTree(instance, dir);
    journal = dir->journal;  // a folder found gone has lost its journal
    if (!journal || HasError(instance)) return;
    ForgetJournalNames(journal);
    journal->untrusted = namesWillDo ? 0 : 1;
}
