// Rescans of just the names a journal reported: each name looked up by its path, directories that arrived
// walked, and the result merged into the stored snapshot exactly as a rescan of the whole tree leaves it.
#include "monitor/partial.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/names.h"
#include "monitor/queue.h"
#include "monitor/records.h"
#include "monitor/snapshot.h"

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

bool HasWildcard(const char *name) {
    for (; *name; name++)
        if (*name == '*' || *name == '?') return true;
    return false;
}

bool IsBelowRoot(const char *name) {
    for (; *name; name++)
        if (*name == '\\') return true;
    return false;
}

const char *LastComponent(const char *name) {
    const char *last = name;
    for (; *name; name++)
        if (*name == '\\') last = name + 1;
    return last;
}

// The system may report a file by its short alias (LONGNA~1.TXT) instead of its long name, and a walk
// lists long names only. A tilde followed by a digit may be such an alias.
bool MayBeShortAlias(const char *name) {
    for (; *name; name++)
        if (name[0] == '~' && name[1] >= '0' && name[1] <= '9') return true;
    return false;
}

// Two collected names that the extender's folding makes equal but that differ in their bytes: two files
// the name order cannot tell apart, or a rename that changed only case. Only a walk pairs them as it would.
bool HasFoldingTwins(const DirJournal *journal) {
    for (const char *a = FirstJournalName(journal); a; a = NextJournalName(journal, a))
        for (const char *b = NextJournalName(journal, a); b; b = NextJournalName(journal, b))
            if (CompareNames(a, b) == 0) return true;  // equal bytes were collected once
    return false;
}

// Whether a folder link's own journal reports what changes behind it.
bool LinkIsJournaled(const MonitoredDir *dir, const LinkNode *link) {
    const LinkJournal *own = link->holdsLinks ? nullptr : JournalOfLink(dir, link->name);
    return own && own->reading && !own->lost;
}

// Whether a name is one of the folder links itself: the link may have changed, and only a walk of the
// whole tree keeps the links. Names below a link are looked up; a link whose journal cannot be trusted is
// also walked, and the entries both found are one.
bool IsFolderLink(const MonitoredDir *dir, const char *name) {
    for (const LinkNode *link = dir->links; link; link = link->next)
        if (CompareNames(name, link->name) == 0) return true;
    return false;
}

// Whether a reported name, or a folder kept for a burst, can be looked up the way a walk would list it.
bool CanBeLookedUp(const DirJournal *journal, const MonitoredDir *dir, const char *name) {
    return !HasWildcard(name) && !MayBeShortAlias(name) && dir->rootLength + TextLength(name) <= kLookupPathMax &&
           !IsUnderStaleFolder(journal, name) && !IsFolderLink(dir, name) &&
           !IsAtOrBelowAny(dir->unlisted, name);
}

// Whether every reported name and every folder kept for a burst can be looked up.
bool NamesCanBeLookedUp(const DirJournal *journal, const MonitoredDir *dir) {
    if (CountLinks(dir) > kLinkWalkMax) return false;
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name))
        if (!CanBeLookedUp(journal, dir, name)) return false;
    for (const char *folder = FirstBurstFolder(journal); folder; folder = NextBurstFolder(journal, folder))
        if (!CanBeLookedUp(journal, dir, folder)) return false;
    return !HasFoldingTwins(journal);
}

// The collected name with exactly these bytes, or null.
const char *FindCollected(const DirJournal *journal, const char *name, unsigned length) {
    for (const char *known = FirstJournalName(journal); known; known = NextJournalName(journal, known)) {
        unsigned i = 0;
        while (i < length && known[i] == name[i]) i++;
        if (i == length && known[i] == 0) return known;
    }
    return nullptr;
}

// Whether a name the lookup does not find is expected to be absent: the batch holds its removal or
// renaming away, or that of a folder above it. With pathMissing the folder holding it is missing too,
// and only a folder above it can explain that.
bool AbsenceIsExpected(const DirJournal *journal, const char *name, bool pathMissing) {
    if (!pathMissing && (JournalNameFlags(name) & kNameLeft)) return true;
    for (unsigned i = 0; name[i]; i++) {
        if (name[i] != '\\') continue;
        const char *folder = FindCollected(journal, name, i);
        if (folder && (JournalNameFlags(folder) & kNameLeft)) return true;
    }
    return false;
}

// Whether the name lies below a folder that this batch renamed away. Records for what is there now may
// then name either that folder or the one now at its old place.
bool IsBelowFolderRenamedNow(const DirJournal *journal, const char *name) {
    for (unsigned i = 0; i < journal->renameCount; i++)
        if (IsBelowFolder(name, JournalNameAt(journal, journal->renames[i].from))) return true;
    return false;
}

// Remembers a file found to have other names, so that every later rescan by names looks it up: a change
// made through a name outside the tree is reported by nothing here. False when there is no room left.
bool RememberMultiLinked(ExtenderInstance *instance, MonitoredDir *dir, const char *name) {
    for (const LinkNode *known = dir->multiLinked; known; known = known->next)
        if (SameText(known->name, name)) return true;
    if (dir->multiLinkedCount == kLinkWalkMax) return false;
    unsigned length = TextLength(name);
    LinkNode *node = static_cast<LinkNode *>(AllocBlock(instance, offsetof(LinkNode, name) + length + 1));
    if (HasError(instance)) return false;
    CopyText(node->name, name);
    node->holdsLinks = 0;
    node->next = dir->multiLinked;
    dir->multiLinked = node;
    dir->multiLinkedCount++;
    return true;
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

// Adds the file in the walk's find data to the looked-up files, a list of their own beside what walks found.
void InsertLookedUp(SnapshotWalk *walk, SnapshotEntry ***lookedUpEnd) {
    SnapshotEntry **walkedEnd = walk->listEnd;
    walk->listEnd = *lookedUpEnd;
    InsertSnapshotEntry(walk);
    *lookedUpEnd = walk->listEnd;
    walk->listEnd = walkedEnd;
}

// Whether the file at the walk's path has names besides this one: a change through another of them
// is reported under that name only. A file that cannot be opened to tell counts as having them.
bool HasOtherLinks(const SnapshotWalk *walk) {
    HANDLE file = CreateFileA(walk->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION information;
    bool others = !GetFileInformationByHandle(file, &information) || information.nNumberOfLinks > 1;
    CloseHandle(file);
    return others;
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
// below a folder this batch renamed away, the file has other links, a directory link arrived, or the
// file's own name is too long to be looked up again.
LookupOutcome LookUpName(SnapshotWalk *walk, NameCover *cover, SnapshotEntry ***lookedUpEnd, MonitoredDir *dir,
                         const char *name) {
    const DirJournal *journal = dir->journal;
    uint8_t flags = JournalNameFlags(name);
    bool subdirs = walk->includeSubdirs != 0;
    if (!subdirs && IsBelowRoot(name)) return kLookupAgrees;  // such changes never touch this snapshot
    unsigned length = TextLength(name);
    char *position = walk->relativeStart;
    WCHAR *wideEnd;
    HANDLE search;
    DWORD error;
    bool exact = false;
    if (!SearchFor(walk, name, &wideEnd, &search, &error, &exact)) return kLookupContradicts;
    bool found = search != INVALID_HANDLE_VALUE;
    if (!found && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return kLookupContradicts;
    AddCover(cover, name, length, false);
    if (!found) {
        if (subdirs) AddCover(cover, name, length, true);
        return AbsenceIsExpected(journal, name, error == ERROR_PATH_NOT_FOUND) ? kLookupAgrees : kLookupAbsent;
    }
    if (!exact || !SameText(walk->findData->cFileName, LastComponent(name))) return kLookupContradicts;
    if ((flags & kNameLeft) && !(flags & kNameArrived)) return kLookupContradicts;
    if (IsBelowFolderRenamedNow(journal, name)) return kLookupContradicts;
    bool isDirectory = (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool walkIt = isDirectory && subdirs && (flags & kNameArrived);
    if (subdirs && (!isDirectory || walkIt)) AddCover(cover, name, length, true);

    if (walkIt) {
        if (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kLookupContradicts;
        position[length] = '\\';
        *wideEnd = L'\\';
        WalkDirectory(walk, position + length + 1, wideEnd + 1);
        const WalkCounts &met = walk->counts;
        return NamesCanStandForWalk(&met) && !met.links && !met.unlisted ? kLookupAgrees : kLookupContradicts;
    }
    if (isDirectory) return kLookupAgrees;
    // A file with other names changed: only a walk of the whole tree finds those of them inside the tree.
    // The name is looked up at every later rescan by names, for changes made through names outside it.
    if (HasOtherLinks(walk)) {
        RememberMultiLinked(walk->instance, dir, name);
        return kLookupContradicts;
    }
    const char *fileName = walk->findData->cFileName;
    unsigned directoryLength = static_cast<unsigned>(LastComponent(name) - name);
    unsigned relativeLength = directoryLength + TextLength(fileName);
    if (dir->rootLength + relativeLength > kLookupPathMax) return kLookupContradicts;
    if (!IsAcceptedFile(walk, fileName)) return kLookupAgrees;
    CopyText(position + directoryLength, fileName);
    walk->relativeLength = relativeLength;
    InsertLookedUp(walk, lookedUpEnd);
    return kLookupAgrees;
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
    if (!exact || !SameText(walk->findData->cFileName, LastComponent(name))) return false;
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
        if (!exact || !SameText(walk->findData->cFileName, LastComponent(folder)) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        unsigned length = TextLength(folder);
        AddCover(cover, folder, length, true);
        walk->relativeStart[length] = '\\';
        *wideEnd = L'\\';
        WalkDirectory(walk, walk->relativeStart + length + 1, wideEnd + 1);
        const WalkCounts &met = walk->counts;
        if (!NamesCanStandForWalk(&met) || met.links || met.unlisted) return false;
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
        for (const SnapshotEntry *old = *link; old && OrderAgainst(old->name, item) == 0; old = old->next) {
            for (unsigned i = 0; i < item.length; i++)
                if (old->name[i] != item.key[i]) return false;
            if (!item.below && old->name[item.length] != 0) return false;
        }
    }
    return true;
}

// Whether a looked-up file folds alike with another fresh entry of other bytes: two files that only a
// walk of their folder lists in the order a whole walk pairs them. Twins that a walk of one folder found
// both come in that order already.
bool HasTwinOfLookedUp(const SnapshotEntry *lookedUp, const SnapshotEntry *walked) {
    for (const SnapshotEntry *a = lookedUp; a; a = a->next) {
        for (const SnapshotEntry *b = walked; b; b = b->next)
            if (CompareNames(a->name, b->name) == 0 && !SameText(a->name, b->name)) return true;
    }
    return false;
}

// A name inside a walked directory may also have been looked up by itself: the second entry goes.
void DropRepeatedEntries(SnapshotEntry *list) {
    while (list && list->next) {
        SnapshotEntry *next = list->next;
        if (!SameText(list->name, next->name)) {
            list = next;
            continue;
        }
        list->next = next->next;
        FreeBlock(next);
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
    FreeBlock(entry);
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
        bool oldIn = old && OrderAgainst(old->name, part) == 0;
        bool freshIn = *fresh && OrderAgainst((*fresh)->name, part) == 0;
        if (!oldIn && !freshIn) return link;
        int order = !freshIn ? 1 : !oldIn ? -1 : CompareNames(old->name, (*fresh)->name);
        if (order > 0) {  // gone
            DropStoredEntry(dir, link, EntryOfLink(dir, link));
            *changed = true;
            continue;
        }
        SnapshotEntry *entry = *fresh;
        *fresh = entry->next;
        if (order == 0) {
            if (old->lastWriteTime != entry->lastWriteTime) *queueEnd = QueueChange(instance, dir, entry, 0, *queueEnd);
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
        if (fresh && (next == cover->count || OrderAgainst(fresh->name, cover->items[next]) > 0))
            part = CoverItem{fresh->name, TextLength(fresh->name), false};
        else
            part = cover->items[next++];
        link = const_cast<SnapshotEntry **>(SeekPart(dir, link, part));
        link = ApplyPart(instance, dir, link, &fresh, part, &queueEnd, &changed);
    }
    if (changed) dir->snapshotVersion++;
    if (dir->anchorCount && dir->anchorDrift > dir->anchorCount * kAnchorSpacing / 2) IndexSnapshot(instance, dir);
}

}  // namespace

bool RescanReportedNames(ExtenderInstance *instance, MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    if (journal->nameCount * kEntriesPerLookup > dir->treeEntries) return false;  // a walk is cheaper
    if (!NamesCanBeLookedUp(journal, dir)) return false;

    NameCover cover;
    cover.count = 0;
    cover.overflowed = false;
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    SnapshotEntry *lookedUp = nullptr;
    SnapshotEntry **lookedUpEnd = &lookedUp;
    bool agrees = true;
    for (const char *name = FirstJournalName(journal); name && agrees && !HasError(instance);
         name = NextJournalName(journal, name)) {
        agrees = LookUpName(&walk, &cover, &lookedUpEnd, dir, name) == kLookupAgrees;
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

bool NamesPointElsewhere(ExtenderInstance *instance, const MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    char *path = instance->pathBuffer;
    char *relative = CopyText(path, dir->rootPath);
    // Names below the root count also where the directory takes no subdirectories.
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name)) {
        if (AbsenceIsExpected(journal, name, true) || dir->rootLength + TextLength(name) >= kPathBufferSize) continue;
        unsigned folderLength = static_cast<unsigned>(LastComponent(name) - name);
        CopyText(relative, name);
        relative[folderLength] = 0;
        if (folderLength > 0 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;
        relative[folderLength] = name[folderLength];
        if (!(JournalNameFlags(name) & kNameLeft) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}
