// Rescans of just the names a journal reported: each name looked up by its path, directories that arrived
// walked, and the result merged into the stored snapshot exactly as a rescan of the whole tree leaves it.
#include "monitor/partial.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/names.h"
#include "monitor/queue.h"
#include "monitor/records.h"
#include "monitor/snapshot.h"
#include "monitor/trust.h"

namespace {

struct NameCover {
    CoverItem items[2 * kJournalNameMax + 3 * kLinkWalkMax + kJournalFolderMax];
    unsigned count;
    bool overflowed;  // more parts than it holds: only a walk of the whole tree can tell
};

void AddCover(NameCover *cover, const char *key, unsigned length, bool below) {
    if (cover->count == sizeof cover->items / sizeof cover->items[0]) {
        cover->overflowed = true;
        return;
    }
    cover->items[cover->count++] = CoverItem{key, length, below};
}

// Drops every item that another holds, then sorts the rest in descending order. What remains are
// disjoint parts, so one cursor walking the stored snapshot meets them in turn.
void SettleCover(NameCover *cover) {
    unsigned kept = 0;
    for (unsigned i = 0; i < cover->count; i++) {
        bool held = false;
        for (unsigned j = 0; j < cover->count && !held; j++)
            held = j != i && Holds(cover->items[j], cover->items[i]) && (!Holds(cover->items[i], cover->items[j]) || j < i);
        if (!held) cover->items[kept++] = cover->items[i];
    }
    cover->count = kept;
    for (unsigned i = 1; i < cover->count; i++) {
        CoverItem item = cover->items[i];
        unsigned j = i;
        for (; j > 0 && CompareItems(cover->items[j - 1], item) < 0; j--) cover->items[j] = cover->items[j - 1];
        cover->items[j] = item;
    }
}

bool IsBelowRoot(const char *name) {
    for (; *name; name++)
        if (*name == '\\') return true;
    return false;
}

// Searches for the relative name in both paths; false when it cannot be searched for. *search is the
// search, or INVALID_HANDLE_VALUE with *error; a found entry is converted into the walk's find data, and
// *exact says whether its name stands there as it is.
bool SearchFor(SnapshotWalk *walk, const char *name, WCHAR **wideEnd, HANDLE *search, DWORD *error, bool *exact) {
    if (!PlaceRelativeName(walk, name, nullptr, wideEnd)) return false;
    *search = FindFirstFileW(walk->widePath, walk->wideData);
    *error = *search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (*search == INVALID_HANDLE_VALUE) return true;
    FindClose(*search);
    const WCHAR *wideName;
    *exact = ConvertEntry(walk->codePage, walk->wideData, walk->findData, &wideName) == kNameExact;
    return true;
}

// A search made for a name below a folder link, kept for the same name below the other links that lead to
// that folder: each of their journals reports the change, and the name is one file. It is kept when
// the name was absent, or found under its own bytes as a file.
struct SharedSearch {
    const LinkJournal *link;  // the journal of the link it was made below
    const char *rest;         // the name below that link
    DWORD error;              // 0 when the name was found
    DWORD attributes;
    FILETIME creationTime, lastWriteTime;
    DWORD sizeHigh, sizeLow;
    int otherLinks;           // -1 until the file's names are counted
};

struct SearchShares {
    SharedSearch items[kSharedSearchMax];
    unsigned count;
};

SharedSearch *FindSharedSearch(SearchShares *shares, const LinkJournal *link, const char *rest) {
    for (unsigned i = 0; i < shares->count; i++) {
        SharedSearch *kept = &shares->items[i];
        if (SameText(kept->rest, rest) && LeadToOneFolder(kept->link, link)) return kept;
    }
    return nullptr;
}

SharedSearch *KeepSearch(SearchShares *shares, const LinkJournal *link, const char *rest, const WIN32_FIND_DATAA *data,
                         bool found, DWORD error, bool exact) {
    if (shares->count == kSharedSearchMax) return nullptr;
    if (found && (!exact || !SameText(data->cFileName, LastComponent(rest)) ||
                  (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        return nullptr;
    if (!found && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return nullptr;
    SharedSearch *kept = &shares->items[shares->count++];
    *kept = SharedSearch{link, rest, found ? 0 : error, 0, {}, {}, 0, 0, -1};
    if (!found) return kept;
    kept->attributes = data->dwFileAttributes;
    kept->creationTime = data->ftCreationTime;
    kept->lastWriteTime = data->ftLastWriteTime;
    kept->sizeHigh = data->nFileSizeHigh;
    kept->sizeLow = data->nFileSizeLow;
    return kept;
}

// Puts a kept search's find data where a search of the name's own would have put it.
void RecallSearch(SnapshotWalk *walk, const SharedSearch *kept, const char *name) {
    WIN32_FIND_DATAA *data = walk->findData;
    data->dwFileAttributes = kept->attributes;
    data->ftCreationTime = kept->creationTime;
    data->ftLastWriteTime = kept->lastWriteTime;
    data->nFileSizeHigh = kept->sizeHigh;
    data->nFileSizeLow = kept->sizeLow;
    CopyText(data->cFileName, LastComponent(name));
    data->cAlternateFileName[0] = 0;
}

// Searches for a reported name, or takes the search made for it below another link to the same folder.
// *shared is the search kept for it, when there is one, so that its count of names is read once too.
bool SearchOrRecall(SnapshotWalk *walk, SearchShares *shares, const MonitoredDir *dir, const char *name,
                    WCHAR **wideEnd, bool *found, DWORD *error, bool *exact, SharedSearch **shared) {
    const LinkJournal *link = JournalAboveName(dir, name);
    const char *rest = link ? name + TextLength(link->name) + 1 : nullptr;
    *shared = link ? FindSharedSearch(shares, link, rest) : nullptr;
    if (*shared) {
        if (!PlaceRelativeName(walk, name, nullptr, wideEnd)) return false;
        RecallSearch(walk, *shared, name);
        *error = (*shared)->error;
        *found = *error == 0;
        *exact = true;
        return true;
    }
    HANDLE search;
    if (!SearchFor(walk, name, wideEnd, &search, error, exact)) return false;
    *found = search != INVALID_HANDLE_VALUE;
    if (link) *shared = KeepSearch(shares, link, rest, walk->findData, *found, *error, *exact);
    return true;
}

// Whether the file just found has other names; counted once for every link its search was kept for.
bool CountsOtherLinks(const char *path, SharedSearch *shared) {
    if (!shared) return HasOtherLinks(path);
    if (shared->otherLinks < 0) shared->otherLinks = HasOtherLinks(path) ? 1 : 0;
    return shared->otherLinks != 0;
}

// Adds the file in the walk's find data to the looked-up files, a list of their own beside what walks found.
void InsertLookedUp(SnapshotWalk *walk, SnapshotEntry ***lookedUpEnd) {
    SnapshotEntry **walkedEnd = walk->listEnd;
    walk->listEnd = *lookedUpEnd;
    InsertSnapshotEntry(walk);
    *lookedUpEnd = walk->listEnd;
    walk->listEnd = walkedEnd;
}

// What a lookup made of one name.
enum LookupOutcome {
    kLookupAgrees,
    kLookupContradicts,   // only a walk of the whole tree can tell
    kLookupAbsent,        // absent although the batch holds no removal of it or of a folder above it
};

// Looks one name up and adds what it finds: a file the masks accept becomes an entry, a directory that
// arrived is walked. Contradicts when the disk contradicts the journal or only a walk of the whole
// tree can tell: the lookup or the walk failed with an error other than the name's absence, the name is
// absent although the batch holds no removal of it or of a folder above it, the system found the name
// under other bytes, it is present although the batch removed it and did not bring it back, it lies
// below a folder this batch renamed away, the file has other links, a directory link arrived, the
// file's own name is too long to be looked up again, or the journal lost a rename and the file, made since,
// stands just as stored.
LookupOutcome LookUpName(SnapshotWalk *walk, NameCover *cover, SearchShares *shares, SnapshotEntry ***lookedUpEnd,
                         MonitoredDir *dir, const char *name) {
    const DirJournal *journal = dir->journal;
    uint8_t flags = JournalNameFlags(name);
    bool subdirs = walk->includeSubdirs != 0;
    if (!subdirs && IsBelowRoot(name)) return kLookupAgrees;  // such changes never touch this snapshot
    unsigned length = TextLength(name);
    char *position = walk->relativeStart;
    WCHAR *wideEnd;
    bool found;
    DWORD error;
    bool exact = false;
    SharedSearch *shared;
    if (!SearchOrRecall(walk, shares, dir, name, &wideEnd, &found, &error, &exact, &shared)) return kLookupContradicts;
    if (!found && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return kLookupContradicts;
    AddCover(cover, name, length, false);
    if (!found) {
        if (subdirs) AddCover(cover, name, length, true);
        return AbsenceIsExpected(journal, name, error == ERROR_PATH_NOT_FOUND) ? kLookupAgrees : kLookupAbsent;
    }
    if (FoundUnderOtherBytes(walk->findData->cFileName, name, exact)) return kLookupContradicts;
    if (PresentAfterRemoval(flags)) return kLookupContradicts;
    if (IsBelowFolderRenamedNow(journal, name)) return kLookupContradicts;
    bool isDirectory = (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool walkIt = isDirectory && subdirs && (flags & kNameArrived);
    if (subdirs && (!isDirectory || walkIt)) AddCover(cover, name, length, true);

    if (walkIt) {
        if (IsDirectoryLink(walk->findData)) return kLookupContradicts;
        position[length] = '\\';
        *wideEnd = L'\\';
        WalkDirectory(walk, position + length + 1, wideEnd + 1);
        return WalkedFolderCanStand(&walk->counts) ? kLookupAgrees : kLookupContradicts;
    }
    if (isDirectory) return kLookupAgrees;
    // A file with other names changed: only a walk of the whole tree finds those of them inside the tree.
    // The name is looked up at every later rescan by names, for changes made through names outside it.
    if (CountsOtherLinks(walk->path, shared)) {
        RememberMultiLinked(walk->instance, dir, name);
        return kLookupContradicts;
    }
    const char *fileName = walk->findData->cFileName;
    unsigned directoryLength = static_cast<unsigned>(LastComponent(name) - name);
    unsigned relativeLength = directoryLength + TextLength(fileName);
    if (IsTooLongToLookUp(dir, relativeLength)) return kLookupContradicts;
    if (!IsAcceptedFile(walk, fileName)) return kLookupAgrees;
    CopyText(position + directoryLength, fileName);
    walk->relativeLength = relativeLength;
    InsertLookedUp(walk, lookedUpEnd);
    if (HasError(walk->instance) || !journal->renameLostAfter || !IsBelowRoot(name)) return kLookupAgrees;
    // The record may name the old path of a folder renamed unseen, where a namesake made since stands with a
    // file that did not change.
    const SnapshotEntry *added = reinterpret_cast<const SnapshotEntry *>(*lookedUpEnd);
    bool madeSince = EntryState(added).creationTime >= journal->renameLostAfter;
    return madeSince && IsStoredJustAs(dir, added) ? kLookupContradicts : kLookupAgrees;
}

// Looks up a file that changes may reach without a record naming it (a file with other names, outside
// the tree): its stored entry is replaced by what is there now, or dropped when it has gone.
bool LookUpUnrecorded(SnapshotWalk *walk, NameCover *cover, SnapshotEntry ***lookedUpEnd, const char *name) {
    WCHAR *wideEnd;
    HANDLE search;
    DWORD error;
    bool exact = false;
    if (!SearchFor(walk, name, &wideEnd, &search, &error, &exact)) return false;
    AddCover(cover, name, TextLength(name), false);
    if (search == INVALID_HANDLE_VALUE) return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (FoundUnderOtherBytes(walk->findData->cFileName, name, exact)) return false;
    if (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (!IsAcceptedFile(walk, walk->findData->cFileName)) return true;
    walk->relativeLength = TextLength(name);
    InsertLookedUp(walk, lookedUpEnd);
    return true;
}

bool LookUpUnrecordedList(SnapshotWalk *walk, NameCover *cover, SnapshotEntry ***lookedUpEnd, const LinkNode *names) {
    for (; names && !HasError(walk->instance); names = names->next)
        if (!LookUpUnrecorded(walk, cover, lookedUpEnd, names->name)) return false;
    return true;
}

// Walks each folder kept for a burst's names beyond the names' room, whole, in place of the names it holds.
// It must be there, as the folder of that name: a burst that moved or removed it was recorded by name and
// made the journal untrusted already, so anything else contradicts the journal.
bool WalkBurstFolders(SnapshotWalk *walk, NameCover *cover, const DirJournal *journal) {
    if (!walk->includeSubdirs) return true;  // every such folder lies below the root
    for (const char *folder = FirstBurstFolder(journal); folder && !HasError(walk->instance);
         folder = NextBurstFolder(journal, folder)) {
        if (IsBelowFolderRenamedNow(journal, folder)) return false;
        WCHAR *wideEnd;
        HANDLE search;
        DWORD error;
        bool exact = false;
        if (!SearchFor(walk, folder, &wideEnd, &search, &error, &exact) || search == INVALID_HANDLE_VALUE) return false;
        DWORD attributes = walk->findData->dwFileAttributes;
        if (FoundUnderOtherBytes(walk->findData->cFileName, folder, exact) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            IsDirectoryLink(walk->findData))
            return false;
        unsigned length = TextLength(folder);
        AddCover(cover, folder, length, true);
        walk->relativeStart[length] = '\\';
        *wideEnd = L'\\';
        WalkDirectory(walk, walk->relativeStart + length + 1, wideEnd + 1);
        if (!WalkedFolderCanStand(&walk->counts)) return false;
    }
    return true;
}

// Walks every folder reached through a directory link that has no journal of its own that can be
// trusted: the directory's journal does not see into them.
bool WalkLinkedFolders(SnapshotWalk *walk, NameCover *cover, const MonitoredDir *dir) {
    for (const LinkNode *link = dir->links; link && !HasError(walk->instance); link = link->next) {
        if (LinkIsJournaled(dir, link)) continue;
        unsigned length = TextLength(link->name);
        AddCover(cover, link->name, length, true);
        char *end;
        WCHAR *wideEnd;
        if (!PlaceRelativeName(walk, link->name, &end, &wideEnd)) return false;
        *end++ = '\\';
        *wideEnd++ = L'\\';
        WalkDirectory(walk, end, wideEnd);
    }
    return NamesCanStandForWalk(&walk->counts);
}

// The stored entries the cover replaces must name exactly what was looked up: one that only folds to it
// (a twin in case, or a folder of another case) would be replaced by a name a walk lists beside it.
bool CoverMatchesStoredBytes(const MonitoredDir *dir, const NameCover *cover) {
    SnapshotEntry *const *link = &dir->snapshot;
    for (unsigned next = 0; next < cover->count; next++) {
        const CoverItem &item = cover->items[next];
        link = SeekPart(dir, link, item);
        for (const SnapshotEntry *old = *link; old && OrderEntryAgainst(old, item) == 0; old = old->next) {
            NameParts name = EntryName(old);
            for (unsigned i = 0; i < item.length; i++)
                if (PartsByte(name, i) != item.key[i]) return false;
            if (!item.below && PartsByte(name, item.length) != 0) return false;
        }
    }
    return true;
}

// A name inside a walked directory may also have been looked up by itself: the second entry goes.
void DropRepeatedEntries(SnapshotEntry *list) {
    while (list && list->next) {
        SnapshotEntry *next = list->next;
        if (!SameParts(EntryName(list), EntryName(next))) {
            list = next;
            continue;
        }
        list->next = next->next;
        FreeBlock(next);  // a looked-up or walked entry is a heap block of its own
    }
}

// The walked entries and the looked-up ones, as one sorted list.
SnapshotEntry *JoinFresh(SnapshotEntry *walked, SnapshotEntry *lookedUp) {
    SnapshotEntry **end = &walked;
    while (*end) end = &(*end)->next;
    *end = lookedUp;
    return SortSnapshot(walked);
}

// Unlinks the stored entry at link, which the predecessor before (null at the head) links to, and frees it.
void DropStoredEntry(MonitoredDir *dir, SnapshotEntry **link, SnapshotEntry *before) {
    SnapshotEntry *entry = *link;
    *link = entry->next;
    ForgetIndexedEntry(dir, entry, entry->next, before);
    FreeEntry(dir, entry);
}

// The entry whose link field is link, or null for the list's head.
SnapshotEntry *EntryOfLink(MonitoredDir *dir, SnapshotEntry **link) {
    return link == &dir->snapshot ? nullptr : reinterpret_cast<SnapshotEntry *>(link);  // next is the first field
}

// Replaces the stored entries of one part of the order with the fresh ones in it, starting at link, and
// returns the link after them. Queues a record for each new name and each changed last-write time.
SnapshotEntry **ApplyPart(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry **link, SnapshotEntry **fresh,
                          const CoverItem &part, ChangeRecord ***queueEnd, bool *changed) {
    for (;;) {
        SnapshotEntry *old = *link;
        bool oldIn = old && OrderEntryAgainst(old, part) == 0;
        bool freshIn = *fresh && OrderEntryAgainst(*fresh, part) == 0;
        if (!oldIn && !freshIn) return link;
        int order = !freshIn ? 1 : !oldIn ? -1 : CompareEntries(old, *fresh);
        if (order > 0) {  // gone
            DropStoredEntry(dir, link, EntryOfLink(dir, link));
            *changed = true;
            continue;
        }
        SnapshotEntry *entry = *fresh;
        *fresh = entry->next;
        if (order == 0) {
            if (EntryLastWriteTime(old) != EntryLastWriteTime(entry))
                *queueEnd = QueueChange(instance, dir, entry, 0, *queueEnd);
            if (!SameFileState(old, entry)) *changed = true;
            DropStoredEntry(dir, link, EntryOfLink(dir, link));
        } else {
            *queueEnd = QueueChange(instance, dir, entry, 1, *queueEnd);
            *changed = true;
        }
        entry->next = *link;
        *link = entry;
        if (dir->anchorCount) dir->anchorDrift++;
        link = &entry->next;
    }
}

// Merges the fresh entries into the stored snapshot part by part, all in descending order. Stored entries
// outside the cover stay as they are and are not visited: each part is found through the index, so the
// merge costs what the changed names cost. A fresh entry outside every part (none should be) is applied as
// a part of its own name. An index that has drifted far from the list is built anew.
void MergeIntoSnapshot(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry *fresh, const NameCover *cover) {
    ChangeRecord **queueEnd = FindQueueEnd(instance);
    SnapshotEntry **link = &dir->snapshot;
    unsigned next = 0;
    bool changed = false;
    while (fresh || next < cover->count) {
        CoverItem part;
        char buffer[kPathBufferSize];
        if (fresh && (next == cover->count || OrderEntryAgainst(fresh, cover->items[next]) > 0)) {
            const char *name = EntryPath(fresh, buffer);
            part = CoverItem{name, TextLength(name), false};
        } else {
            part = cover->items[next++];
        }
        link = const_cast<SnapshotEntry **>(SeekPart(dir, link, part));
        link = ApplyPart(instance, dir, link, &fresh, part, &queueEnd, &changed);
    }
    if (changed) dir->snapshotVersion++;
    if (dir->anchorCount && dir->anchorDrift > dir->anchorCount * kAnchorSpacing / 2) IndexSnapshot(instance, dir);
}

}  // namespace

// The reported names that are looked up one by one: those outside every folder kept for a burst.
static unsigned NamesToLookUp(const DirJournal *journal) {
    unsigned count = 0;
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name))
        if (!IsInBurstFolder(journal, name)) count++;
    return count;
}

bool RescanReportedNames(ExtenderInstance *instance, MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    NameCover cover;
    cover.count = 0;
    cover.overflowed = false;
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    SnapshotEntry *lookedUp = nullptr;
    SnapshotEntry **lookedUpEnd = &lookedUp;
    SearchShares shares;
    shares.count = 0;
    bool agrees = true;
    DWORD started = GetTickCount();
    uint64_t budget = dir->walkMs > kLookupBudgetLeastMs ? dir->walkMs : kLookupBudgetLeastMs;
    unsigned done = 0, toLookUp = NamesToLookUp(journal);
    for (const char *name = FirstJournalName(journal); name && agrees && !HasError(instance);
         name = NextJournalName(journal, name)) {
        // The walk of a burst's folder lists whatever lies in it: a name there needs no lookup of its own.
        if (IsInBurstFolder(journal, name)) continue;
        agrees = LookUpName(&walk, &cover, &shares, &lookedUpEnd, dir, name) == kLookupAgrees;
        done++;
        // Lookups that, at the pace so far, would cost more than the last walk give way to a walk: a name
        // absent from a folder of a million files costs a read of that folder under Wine, and every lookup
        // costs a round trip on a slow share. The pace counts once an eighth of the budget is spent, so that
        // one lookup slowed by a busy machine does not stand for all.
        uint64_t spent = GetTickCount() - started;
        if (agrees && spent * 8 > budget && spent * toLookUp > budget * done) agrees = false;
    }
    if (agrees && !HasError(instance)) agrees = WalkBurstFolders(&walk, &cover, journal);
    if (agrees && !HasError(instance)) agrees = LookUpUnrecordedList(&walk, &cover, &lookedUpEnd, dir->multiLinked);
    if (agrees && !HasError(instance)) agrees = WalkLinkedFolders(&walk, &cover, dir);
    if (walk.counts.unlisted || cover.overflowed) agrees = false;  // a folder behind a link could not be read: only a whole walk keeps its entries
    FreeWalkLists(&walk.lists);
    if (agrees && !HasError(instance)) agrees = !HasTwinOfLookedUp(lookedUp, walk.list) && !HasTwinOfLookedUp(lookedUp, lookedUp);
    SnapshotEntry *fresh = JoinFresh(walk.list, lookedUp);
    if (HasError(instance)) {
        FreeList(fresh);
        return true;
    }
    DropRepeatedEntries(fresh);
    if (agrees) {
        SettleCover(&cover);
        agrees = CoverMatchesStoredBytes(dir, &cover);
    }
    if (!agrees) {
        FreeList(fresh);
        return false;
    }
    MergeIntoSnapshot(instance, dir, fresh, &cover);
    TrustLinkJournals(dir);  // every link whose journal lost records was walked
    return true;
}
