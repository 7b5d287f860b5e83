// The rules that decide whether a rescan of just the names a journal reported may stand for a walk of the
// whole tree, and when a journal is not to be trusted. The journal is a hint and the disk decides: wherever
// the two disagree, or the journal cannot tell everything, the rescan walks the whole tree and reports what
// it would have reported anyway. The checks stand in the order of the reference's list of those cases.
#include "monitor/trust.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/kernel.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/names.h"
#include "monitor/records.h"
#include "monitor/snapshot.h"

// The path of a name relative to the directory's root, written into the path buffer; null when it does not fit.
static const char *FullPathInBuffer(ExtenderInstance *instance, const MonitoredDir *dir, const char *name) {
    if (dir->rootLength + TextLength(name) >= kPathBufferSize) return nullptr;
    CopyText(CopyText(instance->pathBuffer, dir->rootPath), name);
    return instance->pathBuffer;
}

// The journal lost names (its buffer overflowed), a record could not be read whole, or a name has no exact
// form in the ANSI code page or could not be split at its backslashes safely: reading the records marked
// it. A rescan marks it too where a walk could not read every folder.
static bool JournalLostNames(const DirJournal *journal) { return journal->untrusted != 0; }

// A lookup costs about as much as walking kEntriesPerLookup entries of the tree.
static bool CostsMoreThanWalk(const DirJournal *journal, const MonitoredDir *dir) {
    return journal->nameCount * kEntriesPerLookup > dir->treeEntries;
}

// The system may report a file by its short alias (LONGNA~1.TXT) instead of its long name, and a walk
// lists long names only. A tilde followed by a digit may be such an alias.
static bool MayBeShortAlias(const char *name) {
    for (; *name; name++)
        if (name[0] == '~' && name[1] >= '0' && name[1] <= '9') return true;
    return false;
}

// A lookup by a name holding * or ? searches for every name it matches.
static bool HasWildcard(const char *name) {
    for (; *name; name++)
        if (*name == '*' || *name == '?') return true;
    return false;
}

// The collected name with exactly these bytes, or null.
static const char *FindCollected(const DirJournal *journal, const char *name, unsigned length) {
    for (const char *known = FirstJournalName(journal); known; known = NextJournalName(journal, known)) {
        unsigned i = 0;
        while (i < length && known[i] == name[i]) i++;
        if (i == length && known[i] == 0) return known;
    }
    return nullptr;
}

bool AbsenceIsExpected(const DirJournal *journal, const char *name, bool pathMissing) {
    if (!pathMissing && (JournalNameFlags(name) & kNameLeft)) return true;
    for (unsigned i = 0; name[i]; i++) {
        if (name[i] != '\\') continue;
        const char *folder = FindCollected(journal, name, i);
        if (folder && (JournalNameFlags(folder) & kNameLeft)) return true;
    }
    return false;
}

bool FoundUnderOtherBytes(const char *found, const char *name, bool exact) {
    return !exact || !SameText(found, LastComponent(name));
}

// The open file's count of names. GetFileInformationByHandleEx tells it alone, where GetFileInformationByHandle
// also reads the volume's serial number: under Wine a round trip to its mount manager, 1 to 4 ms a file,
// paid at every lookup.
static bool ReadLinkCount(HANDLE file, DWORD *links) {
    typedef BOOL(WINAPI * ReadInformationEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    void *found = FindKernelFunction("GetFileInformationByHandleEx");
    FILE_STANDARD_INFO standard;
    if (found && reinterpret_cast<ReadInformationEx>(found)(file, FileStandardInfo, &standard, sizeof standard)) {
        *links = standard.NumberOfLinks;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    *links = information.nNumberOfLinks;
    return true;
}

bool HasOtherLinks(const char *path) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    DWORD links = 0;
    bool others = !ReadLinkCount(file, &links) || links > 1;
    CloseHandle(file);
    return others;
}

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

// Two collected names that the extender's folding makes equal but that differ in their bytes: two files
// the name order cannot tell apart, or a rename that changed only case. Only a walk pairs them as it would.
static bool HasFoldingTwins(const DirJournal *journal) {
    for (const char *a = FirstJournalName(journal); a; a = NextJournalName(journal, a))
        for (const char *b = NextJournalName(journal, a); b; b = NextJournalName(journal, b))
            if (CompareNames(a, b) == 0) return true;  // equal bytes were collected once
    return false;
}

bool HasTwinOfLookedUp(const SnapshotEntry *lookedUp, const SnapshotEntry *walked) {
    for (const SnapshotEntry *a = lookedUp; a; a = a->next) {
        for (const SnapshotEntry *b = walked; b; b = b->next)
            if (CompareEntries(a, b) == 0 && !SameParts(EntryName(a), EntryName(b))) return true;
    }
    return false;
}

bool IsBelowFolderRenamedNow(const DirJournal *journal, const char *name) {
    for (unsigned i = 0; i < journal->renameCount; i++)
        if (IsBelowFolder(name, JournalNameAt(journal, journal->renames[i].from))) return true;
    return false;
}

bool NoteRenamedFolders(ExtenderInstance *instance, MonitoredDir *dir, DirJournal *journal) {
    for (unsigned i = 0; i < journal->renameCount; i++) {
        const char *from = JournalNameAt(journal, journal->renames[i].from);
        const char *path = FullPathInBuffer(instance, dir, JournalNameAt(journal, journal->renames[i].to));
        if (!path) continue;
        DWORD attributes = GetFileAttributesA(path);
        bool wasFolder = attributes == INVALID_FILE_ATTRIBUTES ? SnapshotHoldsBelow(dir, from)
                                                               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (wasFolder && !AddStaleFolder(journal, from)) return false;
    }
    return true;
}

static bool IsInUnlistedFolder(const MonitoredDir *dir, const char *name) { return IsAtOrBelowAny(dir->unlisted, name); }

// Whether a name is one of the folder links itself: the link may have changed, and only a walk of the
// whole tree keeps the links. Names below a link are looked up; a link whose journal cannot be trusted is
// also walked, and the entries both found are one.
static bool IsFolderLink(const MonitoredDir *dir, const char *name) {
    for (const LinkNode *link = dir->links; link; link = link->next)
        if (CompareNames(name, link->name) == 0) return true;
    return false;
}

bool LinkIsJournaled(const MonitoredDir *dir, const LinkNode *link) {
    const LinkJournal *own = link->holdsLinks ? nullptr : JournalOfLink(dir, link->name);
    return own && own->reading && !own->lost;
}

// With more links than a rescan by names walks, the parts of the name order it keeps could pass what it holds.
static bool HasTooManyLinks(const MonitoredDir *dir) { return CountLinks(dir) > kLinkWalkMax; }

// Whether some link journal lost records: its link is to be walked although no name was reported.
static bool AnyLinkJournalLost(const MonitoredDir *dir) {
    for (const LinkJournal *link = dir->linkJournals; link; link = link->next)
        if (link->lost) return true;
    return false;
}

void TrustLinkJournals(MonitoredDir *dir) {
    for (LinkJournal *link = dir->linkJournals; link; link = link->next)
        if (link->reading) link->lost = 0;
}

bool NamesPointElsewhere(ExtenderInstance *instance, const MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    char *path = instance->pathBuffer;
    char *relative = CopyText(path, dir->rootPath);
    // Names below the root count also where the directory takes no subdirectories. A name too long for the
    // system's ANSI lookups is not looked at: it fails there whether it exists or not, and its own tree is
    // read whole for it anyway.
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name)) {
        if (AbsenceIsExpected(journal, name, true) || IsTooLongToLookUp(dir, TextLength(name))) continue;
        unsigned folderLength = static_cast<unsigned>(LastComponent(name) - name);
        CopyText(relative, name);
        relative[folderLength] = 0;
        if (folderLength > 0 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;
        relative[folderLength] = name[folderLength];
        if (!(JournalNameFlags(name) & kNameLeft) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

void DistrustOtherJournals(ExtenderInstance *instance, const MonitoredDir *dir) {
    for (int i = 0; i < instance->dirCount; i++) {
        MonitoredDir *other = instance->dirs[i];
        if (other == dir || !other->journal) continue;
        other->journal->untrusted = 1;
        other->changed = 1;
    }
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
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name)) {
        if (!(JournalNameFlags(name) & kNameArrived) || IsPartOfRename(journal, name)) continue;
        const char *path = FullPathInBuffer(instance, dir, name);
        if (!path) continue;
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

// Whether a reported name, or a folder kept for a burst, can be looked up the way a walk would list it.
static bool CanBeLookedUp(const DirJournal *journal, const MonitoredDir *dir, const char *name) {
    return !MayBeShortAlias(name) && !HasWildcard(name) && !IsTooLongToLookUp(dir, TextLength(name)) &&
           !IsUnderStaleFolder(journal, name) && !IsInUnlistedFolder(dir, name) && !IsFolderLink(dir, name);
}

// Whether every reported name and every folder kept for a burst can be looked up.
static bool NamesCanBeLookedUp(const DirJournal *journal, const MonitoredDir *dir) {
    for (const char *name = FirstJournalName(journal); name; name = NextJournalName(journal, name))
        if (!CanBeLookedUp(journal, dir, name)) return false;
    for (const char *folder = FirstBurstFolder(journal); folder; folder = NextBurstFolder(journal, folder))
        if (!CanBeLookedUp(journal, dir, folder)) return false;
    return true;
}

bool JournalSaysNothingChanged(const MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    return !JournalLostNames(journal) && journal->nameCount == 0 && !AnyLinkJournalLost(dir);
}

bool JournalCanStandForWalk(const MonitoredDir *dir) {
    const DirJournal *journal = dir->journal;
    if (JournalLostNames(journal)) return false;
    if (CostsMoreThanWalk(journal, dir)) return false;
    if (!NamesCanBeLookedUp(journal, dir)) return false;  // short aliases, wildcards, too long, renamed, unlisted, links
    if (HasFoldingTwins(journal)) return false;
    if (HasTooManyLinks(dir)) return false;
    return true;
}
