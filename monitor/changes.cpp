// Change detection: rescanning a directory against its stored snapshot, and queueing what changed.
#include "monitor/changes.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/partial.h"
#include "monitor/queue.h"
#include "monitor/roots.h"
#include "monitor/snapshot.h"

ChangeRecord **TakeFreshEntry(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry **old,
                              const SnapshotEntry *fresh, int order, ChangeRecord **queueEnd) {
    if (order < 0) return QueueChange(instance, dir, fresh, 1, queueEnd);
    SnapshotEntry *matched = *old;
    if (matched->lastWriteTime != fresh->lastWriteTime) queueEnd = QueueChange(instance, dir, fresh, 0, queueEnd);
    *old = matched->next;
    FreeBlock(matched);
    return queueEnd;
}

// Drops the fresh entries that lie in folders the walk could not list whole: what was stored there stands.
static SnapshotEntry *DropUnlistedEntries(SnapshotEntry *fresh, const LinkNode *unlisted) {
    if (!unlisted) return fresh;
    SnapshotEntry **link = &fresh;
    while (*link) {
        SnapshotEntry *entry = *link;
        if (!IsAtOrBelowAny(unlisted, entry->name)) {
            link = &entry->next;
            continue;
        }
        *link = entry->next;
        FreeBlock(entry);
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
    fresh = DropUnlistedEntries(fresh, lists.unlisted);

    ChangeRecord **queueEnd = FindQueueEnd(instance);
    SnapshotEntry *kept = nullptr;
    SnapshotEntry **keptEnd = &kept;
    bool changed = false;
    while (old || fresh) {
        int order = !fresh ? 1 : !old ? -1 : CompareNames(old->name, fresh->name);
        if (order > 0) {  // the old file has gone, or lies where the walk could not read
            SnapshotEntry *gone = old;
            old = old->next;
            if (lists.unlisted && IsAtOrBelowAny(lists.unlisted, gone->name)) {
                *keptEnd = gone;
                keptEnd = &gone->next;
            } else {
                FreeBlock(gone);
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

// Folders that a batch renamed within the tree keep being reported by their old names on some systems:
// each rename whose new name is a folder, or is gone again and held files below it, marks the old name
// as stale. Runs before the rescan, while the stored snapshot still holds what was renamed. False when
// the journal has no room left to remember one.
static bool NoteRenamedFolders(ExtenderInstance *instance, MonitoredDir *dir, DirJournal *journal) {
    char *path = instance->pathBuffer;
    for (unsigned i = 0; i < journal->renameCount; i++) {
        const char *from = JournalNameAt(journal, journal->renames[i].from);
        const char *to = JournalNameAt(journal, journal->renames[i].to);
        if (dir->rootLength + TextLength(to) >= kPathBufferSize) continue;
        CopyText(CopyText(path, dir->rootPath), to);
        DWORD attributes = GetFileAttributesA(path);
        bool wasFolder = attributes == INVALID_FILE_ATTRIBUTES ? SnapshotHoldsBelow(dir, from)
                                                               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (wasFolder && !AddStaleFolder(journal, from)) return false;
    }
    return true;
}

// Whether the collected name at this offset is one side of a rename within the tree.
static bool IsPartOfRename(const DirJournal *journal, const char *name) {
    for (unsigned i = 0; i < journal->renameCount; i++)
        if (JournalNameAt(journal, journal->renames[i].from) == name || JournalNameAt(journal, journal->renames[i].to) == name)
            return true;
    return false;
}

// Whether the directory's batch holds a folder that arrived from outside its tree (not by a rename within it).
static bool GotFolderFromOutside(ExtenderInstance *instance, const MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    if (!journal || journal->untrusted) return false;
    char *path = instance->pathBuffer;
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name)) {
        if (!(JournalNameFlags(name) & kNameArrived) || IsPartOfRename(journal, name)) continue;
        if (dir->rootLength + TextLength(name) >= kPathBufferSize) continue;
        CopyText(CopyText(path, dir->rootPath), name);
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    return false;
}

// Marks every name the batch removed as stale. False when there is no room left.
static bool NoteRemovalsAsStale(DirJournal *journal) {
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name))
        if ((JournalNameFlags(name) & kNameLeft) && !IsPartOfRename(journal, name) && !AddStaleFolder(journal, name))
            return false;
    return true;
}

// Every tree that got a folder from outside may have got it from any other: a tree that lost one and got a
// new folder of the same name in one burst is both, so no single tree is taken for the one that got it.
void NoteFoldersMovedBetweenTrees(ExtenderInstance *instance) {
    bool received[kMaxDirectories];
    int receivers = 0;
    for (int i = 0; i < instance->dirCount; i++) {
        received[i] = instance->dirs[i]->changed && GotFolderFromOutside(instance, instance->dirs[i]);
        if (received[i]) receivers++;
    }
    if (receivers == 0) return;
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *dir = instance->dirs[i];
        if (!dir->changed || !dir->journal || (received[i] && receivers == 1)) continue;
        if (!NoteRemovalsAsStale(dir->journal)) CloseDirectoryJournal(instance, i);
    }
}

// Records that arrived since the wait collected the journal (during the settle pause, say) are taken
// too: the removal of a name may be among them. False when the journal had to be closed.
static bool TakePendingRecords(ExtenderInstance *instance, int index) {
    CollectLinkJournals(instance->dirs[index]);
    DirJournal *journal = instance->dirs[index]->journal;
    if (WaitForSingleObject(journal->overlapped.hEvent, 0) != WAIT_OBJECT_0 || CollectJournal(journal)) return true;
    CloseDirectoryJournal(instance, index);
    return false;
}

// A name that is not in this tree may belong to a folder that moved from it into another tree, whose
// journal then says nothing of what changes there: every other tree is walked at its next rescan, made
// in this pass or the next.
static void DistrustOtherJournals(ExtenderInstance *instance, const MonitoredDir *dir) {
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *other = instance->dirs[i];
        if (other == dir || !other->journal) continue;
        other->journal->untrusted = 1;
        other->changed = 1;
    }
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
    if (journal && !TakePendingRecords(instance, index)) journal = nullptr;
    // Nothing reported, and no link whose journal lost records.
    if (journal && !journal->untrusted && journal->nameCount == 0 && !AnyLinkJournalLost(dir)) return;
    if (journal && NamesPointElsewhere(instance, dir)) DistrustOtherJournals(instance, dir);
    if (journal && !NoteRenamedFolders(instance, dir, journal)) {
        CloseDirectoryJournal(instance, index);
        journal = nullptr;
    }
    bool looked = journal && !journal->untrusted && RescanReportedNames(instance, dir);
    bool namesWillDo = looked || RescanWholeTree(instance, dir);
    journal = dir->journal;  // a folder found gone has lost its journal
    if (!journal || HasError(instance)) return;
    ForgetJournalNames(journal);
    journal->untrusted = namesWillDo ? 0 : 1;
}
