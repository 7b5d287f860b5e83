// Rescans of just the names a journal reported: each name looked up by its path, directories that arrived
// walked, and the result merged into the stored snapshot exactly as a rescan of the whole tree leaves it.
#include "monitor/partial.h"

#include "common/casetable.h"
#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/changes.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/snapshot.h"

namespace {

// A part of the name order whose stored entries a partial rescan replaces: one name, or every name
// below a directory (key, a backslash, anything).
struct CoverItem {
    const char *key;
    unsigned length;
    bool below;
};

struct NameCover {
    CoverItem items[2 * kJournalNameMax];
    unsigned count;
};

signed char Folded(char c) { return static_cast<signed char>(LowerCaseTable[static_cast<unsigned char>(c)]); }

// The byte at i of the item's representative: the key, then a backslash for an item below it.
char RepresentativeByte(const CoverItem &item, unsigned i) {
    if (i < item.length) return item.key[i];
    return i == item.length && item.below ? '\\' : 0;
}

// -1, 0 or 1 as the name orders before, lies in or orders after the item's part of the name order.
// Everything in one part orders alike against a name outside it, so the first differing byte decides.
int OrderAgainst(const char *name, const CoverItem &item) {
    unsigned end = item.length + (item.below ? 1 : 0);
    for (unsigned i = 0; i < end; i++) {
        signed char x = Folded(name[i]), y = Folded(RepresentativeByte(item, i));
        if (x != y) return x < y ? -1 : 1;
    }
    if (item.below) return 0;
    signed char x = Folded(name[end]);
    return x == 0 ? 0 : x < 0 ? -1 : 1;
}

int CompareItems(const CoverItem &a, const CoverItem &b) {
    for (unsigned i = 0;; i++) {
        signed char x = Folded(RepresentativeByte(a, i)), y = Folded(RepresentativeByte(b, i));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Whether the part of outer holds all of inner's; an item holds itself.
bool Holds(const CoverItem &outer, const CoverItem &inner) {
    if (!outer.below) return !inner.below && CompareItems(outer, inner) == 0;
    unsigned end = outer.length + 1;
    for (unsigned i = 0; i < end; i++)
        if (Folded(RepresentativeByte(inner, i)) != Folded(RepresentativeByte(outer, i))) return false;
    return true;
}

void AddCover(NameCover *cover, const char *key, unsigned length, bool below) {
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

// The system may report a file by its short alias (LONGNA~1.TXT) instead of its long name, and a walk
// lists long names only. A tilde followed by a digit may be such an alias.
bool MayBeShortAlias(const char *name) {
    for (; *name; name++)
        if (name[0] == '~' && name[1] >= '0' && name[1] <= '9') return true;
    return false;
}

// Whether every reported name can be looked up the way a walk would list it.
bool NamesCanBeLookedUp(const DirJournal *journal, const MonitoredDir *dir) {
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name))
        if (HasWildcard(name) || MayBeShortAlias(name) || dir->rootLength + TextLength(name) > kLookupPathMax)
            return false;
    return true;
}

// Looks one name up and adds what it finds: a file the masks accept becomes an entry, a directory that
// arrived is walked. Returns false when only a walk of the whole tree can tell: the lookup or the walk
// failed with an error other than the name's absence, a directory link arrived or was met, or the
// file's own name is too long to be looked up again.
bool LookUpName(SnapshotWalk *walk, NameCover *cover, const char *name, uint8_t flags, unsigned rootLength) {
    bool subdirs = walk->includeSubdirs != 0;
    if (!subdirs && IsBelowRoot(name)) return true;  // such changes never touch this snapshot
    unsigned length = TextLength(name);
    char *position = walk->relativeStart;
    CopyText(position, name);
    HANDLE search = FindFirstFileA(walk->path, walk->findData);
    bool found = search != INVALID_HANDLE_VALUE;
    if (found) FindClose(search);
    DWORD error = found ? 0 : GetLastError();
    if (!found && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    bool isDirectory = found && (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    bool walkIt = isDirectory && subdirs && (flags & kNameArrived);
    AddCover(cover, name, length, false);
    if (subdirs && (!isDirectory || walkIt)) AddCover(cover, name, length, true);

    if (walkIt) {
        if (walk->findData->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
        position[length] = '\\';
        WalkDirectory(walk, position + length + 1);
        return NamesCanStandForWalk(&walk->counts);
    }
    if (!found || isDirectory) return true;
    const char *fileName = walk->findData->cFileName;
    unsigned directoryLength = length;
    while (directoryLength > 0 && name[directoryLength - 1] != '\\') directoryLength--;
    unsigned relativeLength = directoryLength + TextLength(fileName);
    if (rootLength + relativeLength > kLookupPathMax) return false;
    if (!IsAcceptedFile(walk, fileName)) return true;
    CopyText(position + directoryLength, fileName);
    walk->relativeLength = relativeLength;
    InsertSnapshotEntry(walk);
    return true;
}

// A name inside a walked directory may also have been looked up by itself: the second entry goes. The
// file system holds no two names that the name order calls equal, so one of them is all a walk lists.
void DropRepeatedEntries(SnapshotEntry *list) {
    while (list && list->next) {
        SnapshotEntry *next = list->next;
        if (CompareNames(list->name, next->name) == 0) {
            list->next = next->next;
            FreeBlock(next);
        } else {
            list = next;
        }
    }
}

// One pass over the stored snapshot, the fresh entries and the cover, all in descending order. Stored
// entries outside the cover stay as they are; inside it the fresh entries take their place, queueing a
// record for each new name and each changed last-write time. Ends as soon as nothing is left to apply.
void MergeIntoSnapshot(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry *fresh, const NameCover *cover) {
    ChangeRecord **queueEnd = FindQueueEnd(instance);
    SnapshotEntry *old = dir->snapshot;
    SnapshotEntry *kept = nullptr;
    SnapshotEntry **keptEnd = &kept;
    unsigned next = 0;  // the first cover item the walk has not yet passed
    while (old || fresh) {
        if (!fresh && next == cover->count) break;
        bool covered = false;
        if (old) {
            while (next < cover->count && OrderAgainst(old->name, cover->items[next]) < 0) next++;
            covered = next < cover->count && OrderAgainst(old->name, cover->items[next]) == 0;
        }
        int order = !fresh ? 1 : !old ? -1 : CompareNames(old->name, fresh->name);
        if (order > 0) {
            SnapshotEntry *entry = old;
            old = old->next;
            if (covered) {
                FreeBlock(entry);
            } else {
                *keptEnd = entry;
                keptEnd = &entry->next;
            }
            continue;
        }
        queueEnd = TakeFreshEntry(instance, dir, &old, fresh, order, queueEnd);
        *keptEnd = fresh;
        keptEnd = &fresh->next;
        fresh = fresh->next;
    }
    *keptEnd = old;
    dir->snapshot = kept;
}

}  // namespace

bool RescanReportedNames(ExtenderInstance *instance, MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    if (journal->nameCount * kEntriesPerLookup > dir->treeEntries) return false;  // a walk is cheaper
    if (!NamesCanBeLookedUp(journal, dir)) return false;

    NameCover cover;
    cover.count = 0;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir);
    for (const char *name = FirstJournalName(journal); name && !HasError(instance); name = NextJournalName(journal, name)) {
        if (!LookUpName(&walk, &cover, name, static_cast<uint8_t>(name[-1]), dir->rootLength)) {
            FreeList(walk.list);
            return false;
        }
    }
    if (HasError(instance)) {
        FreeList(walk.list);
        return true;
    }
    SnapshotEntry *fresh = SortSnapshot(walk.list);
    DropRepeatedEntries(fresh);
    SettleCover(&cover);
    MergeIntoSnapshot(instance, dir, fresh, &cover);
    return true;
}
