// Walks that check a stored snapshot against the disk while a wait is idle: a change that the journal
// never reported (a write through a link from outside the tree, a folder entry brought up to date late,
// a system that drops records) is found, and the journal that missed it is not trusted again.
#include "monitor/reconcile.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/pump.h"
#include "monitor/snapshot.h"
#include "monitor/sortnames.h"

static DWORD ReconcileInterval(const MonitoredDir *dir) {
    DWORD scaled = dir->walkMs * kReconcileWalkFactor;
    return scaled > kReconcileMinMs ? scaled : kReconcileMinMs;
}

static bool CanReconcile(const MonitoredDir *dir) { return !dir->rootGone && !dir->changed; }

DWORD TimeToReconcile(const ExtenderInstance *instance) {
    DWORD soonest = INFINITE;
    if (instance->idleListing) return soonest;  // a wait called while a walk lists walks nothing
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
    return IsInBurstFolder(journal, name);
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
    idle->levels = nullptr;
    idle->differences = nullptr;
    idle->unlisted = nullptr;
    idle->unlistedCount = 0;
    idle->unread = 0;
    idle->dirSetVersion = instance->dirSetVersion;
    idle->snapshotVersion = dir->snapshotVersion;
    idle->spentMs = 0;
    idle->equalCompared = 0;
    idle->comparedName[0] = 0;
    idle->stopped.level = nullptr;
    // The walk begins at a level that holds just the root, whose name "" orders after every other.
    WalkLevel *top = static_cast<WalkLevel *>(AllocBlock(instance, sizeof(WalkLevel)));
    PendingFolder *root = static_cast<PendingFolder *>(AllocBlock(instance, sizeof(PendingFolder)));
    if (HasError(instance)) {
        FreeBlock(top);
        FreeBlock(root);
        FreeBlock(idle);
        return nullptr;
    }
    root->next = nullptr;
    root->linkDepth = 0;
    root->name[0] = 0;
    top->next = nullptr;
    top->files = nullptr;
    top->folders = root;
    top->matched = nullptr;
    idle->levels = top;
    return idle;
}

void DropStaleIdleWalk(ExtenderInstance *instance, MonitoredDir *dir) {
    IdleWalk *idle = dir->idleWalk;
    if (!idle || instance->idleListing) return;
    if (idle->dirSetVersion == instance->dirSetVersion && idle->snapshotVersion == dir->snapshotVersion) return;
    if (idle->stopped.level) dir->idleListsWhole = 1;
    DropIdleWalk(instance, dir);
}

// The directory's idle walk, begun anew when the directory set or its stored snapshot changed since it began.
static IdleWalk *CurrentIdleWalk(ExtenderInstance *instance, MonitoredDir *dir) {
    DropStaleIdleWalk(instance, dir);
    IdleWalk *idle = dir->idleWalk;
    if (!idle) idle = StartIdleWalk(instance, dir);
    dir->idleWalk = idle;
    return idle;
}

// Frees the folders noted at the head of the list since it was at before; the rest are not the caller's.
static void FreeNotedSince(LinkNode **list, const LinkNode *before) {
    while (*list != before) {
        LinkNode *noted = *list;
        *list = noted->next;
        FreeBlock(noted);
    }
}

enum ListingEnd { kListingDone, kListingStopped, kListingAbandoned };

// Lists one folder of the idle walk into the level, with a path buffer and find data of its own: a window
// procedure that runs between folders, or during a long listing, may call into the extender and use the
// instance's. Files go to the level's files, subfolders to its folders still to list, both in the order
// listed. While it lists, a wait called from a window procedure walks nothing. The listing stops at the
// pause's deadline and leaves its search in *search, which the next call goes on with. Abandoned when a
// window procedure changed the directory set during the listing: then the idle walk (and its directory) may
// be gone, and only what the listing made itself is left to free.
static ListingEnd ListFolderInto(ExtenderInstance *instance, const MonitoredDir *dir, IdleWalk *idle,
                                 const PendingFolder *folder, WalkLevel *level, SnapshotEntry ***filesEnd,
                                 FolderDigest *digest, const WalkPause *pause, HANDLE *search) {
    char path[kPathBufferSize];
    WIN32_FIND_DATAA findData;
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    walk.path = path;
    walk.findData = &findData;
    CopyText(path, dir->rootPath);
    walk.relativeStart = path + dir->rootLength;
    walk.listEnd = *filesEnd;
    walk.digest = digest;
    walk.queue = &level->folders;
    walk.dispatchesMessages = 1;
    walk.hasDeadline = pause->hasDeadline && !dir->idleListsWhole;
    walk.deadline = pause->deadline;
    walk.search = *search;
    LinkNode *unlistedBefore = idle->unlisted;
    walk.lists.unlisted = unlistedBefore;
    walk.counts.unlisted = idle->unlistedCount;
    walk.linkDepth = folder->linkDepth;
    char *end;
    WCHAR *wideEnd;
    bool placed = PlaceRelativeName(&walk, folder->name, &end, &wideEnd);
    instance->idleListing = 1;
    if (placed) WalkDirectory(&walk, end, wideEnd);
    instance->idleListing = 0;
    *filesEnd = walk.listEnd;
    *search = walk.search;
    if (walk.abandoned) {
        FreeNotedSince(&walk.lists.unlisted, unlistedBefore);
    } else {
        if (!placed || walk.counts.unread) idle->unread = 1;  // what was found cannot stand for a walk
        idle->unlisted = walk.lists.unlisted;
        idle->unlistedCount = walk.counts.unlisted;
    }
    walk.lists.unlisted = nullptr;
    FreeWalkLists(&walk.lists);
    return walk.abandoned ? kListingAbandoned : walk.stopped ? kListingStopped : kListingDone;
}

// A walk queues each folder it meets at the head of the list: reversed, the list is in the order listed,
// which a whole walk keeps for folders of equal names (twins in case) and so for what lies below them.
static PendingFolder *InListedOrder(PendingFolder *queued) {
    PendingFolder *listed = nullptr;
    while (queued) {
        PendingFolder *next = queued->next;
        queued->next = listed;
        listed = queued;
        queued = next;
    }
    return listed;
}

// The part of the name order that a folder (a name ending in its backslash) and everything below it take.
// The root ("") has no such part: for it the callers take every name.
static CoverItem FolderPart(const char *folder, unsigned length) { return CoverItem{folder, length ? length - 1 : 0, true}; }

// The digest of the stored files right in the folder: those a listing of the folder alone would find again.
static FolderDigest StoredDigest(const MonitoredDir *dir, const char *folder) {
    FolderDigest digest = {0, 0};
    unsigned length = TextLength(folder);
    CoverItem part = FolderPart(folder, length);
    const SnapshotEntry *entry = length ? *SeekPart(dir, &dir->snapshot, part) : dir->snapshot;
    for (; entry && (length == 0 || OrderEntryAgainst(entry, part) == 0); entry = entry->next)  // "" holds all
        if (IsFileRightIn(entry, folder, length)) {
            FileState state = EntryState(entry);
            AddPartsToDigest(&digest, EntryName(entry), state.size, state.lastWriteTime);
        }
    return digest;
}

// Takes the listing that stopped at an earlier call's deadline, or begins one of the top level's next folder
// into a new level. A folder with no twin is listed by a digest of its files first: when that equals the
// stored files' digest, the level holds no copy of a folder that has not changed, however many files it
// has. False when short of memory.
static bool TakeListing(ExtenderInstance *instance, IdleWalk *idle, StoppedListing *listing) {
    *listing = idle->stopped;
    idle->stopped.level = nullptr;  // the listing's own while it lists: a window procedure may free the walk
    if (listing->level) return true;
    WalkLevel *level = static_cast<WalkLevel *>(AllocBlock(instance, sizeof(WalkLevel)));
    if (HasError(instance)) return false;
    level->files = nullptr;
    level->folders = nullptr;
    level->matched = nullptr;
    WalkLevel *top = idle->levels;
    PendingFolder *first = top->folders;
    top->folders = first->next;
    listing->level = level;
    listing->folder = first;
    listing->search = nullptr;
    listing->filesEnd = &level->files;
    listing->digest = FolderDigest{0, 0};
    listing->byDigest = !top->folders || CompareNames(top->folders->name, first->name) != 0;
    listing->unlistedBefore = idle->unlisted;
    listing->unlistedCountBefore = idle->unlistedCount;
    return true;
}

// After a listing into a digest: whether it equals the stored files' digest (and the listing could stand for
// the folder), and the level then keeps the folder as its matched one. Else the level is emptied again, for
// a listing of every file.
static bool MatchesStoredDigest(const MonitoredDir *dir, IdleWalk *idle, StoppedListing *listing) {
    FolderDigest stored = StoredDigest(dir, listing->folder->name);
    if (!idle->unread && idle->unlisted == listing->unlistedBefore && listing->digest.files == stored.files &&
        listing->digest.sum == stored.sum) {
        listing->level->matched = listing->folder;
        listing->folder = nullptr;
        return true;
    }
    FreeNotedSince(&idle->unlisted, listing->unlistedBefore);
    idle->unlistedCount = listing->unlistedCountBefore;
    idle->unread = 0;  // the walk went on only with nothing unread: the listing of every file says again
    FreeList(listing->level->folders);
    listing->level->folders = nullptr;
    listing->byDigest = 0;
    return false;
}

// Lists the top level's next folder, and the folders after it whose names compare equal, into a new level,
// or goes on with the listing that stopped at an earlier call's deadline. Stopped again, the listing is kept
// for the next call; abandoned, nothing of the directory may be touched.
static ListingEnd ListNextFolder(ExtenderInstance *instance, const MonitoredDir *dir, IdleWalk *idle,
                                 const WalkPause *pause) {
    StoppedListing listing;
    if (!TakeListing(instance, idle, &listing)) return kListingDone;
    while (!HasError(instance)) {
        ListingEnd end = ListFolderInto(instance, dir, idle, listing.folder, listing.level, &listing.filesEnd,
                                        listing.byDigest ? &listing.digest : nullptr, pause, &listing.search);
        if (end == kListingAbandoned) {
            FreeBlock(listing.folder);
            FreeWalkLevel(listing.level);
            return end;
        }
        if (end == kListingStopped) {
            idle->stopped = listing;
            return end;
        }
        if (HasError(instance)) break;
        if (listing.byDigest) {
            if (MatchesStoredDigest(dir, idle, &listing)) break;
            continue;  // the same folder again, file by file
        }
        WalkLevel *top = idle->levels;
        bool twin = top->folders && CompareNames(top->folders->name, listing.folder->name) == 0;
        FreeBlock(listing.folder);
        listing.folder = nullptr;
        if (!twin) break;
        listing.folder = top->folders;
        top->folders = listing.folder->next;
    }
    FreeBlock(listing.folder);
    WalkLevel *level = listing.level;
    level->files = SortByName(level->files);  // as a list: an array beside a folder's files would add to the peak
    level->folders = SortByName(InListedOrder(level->folders));
    level->next = idle->levels;
    idle->levels = level;
    return kListingDone;
}

// Notes a name that differs between the disk and the stored snapshot, unless it lies where the walk could
// not list.
static void NoteDifference(ExtenderInstance *instance, IdleWalk *idle, const char *name) {
    if (idle->unlisted && IsAtOrBelowAny(idle->unlisted, name)) return;
    unsigned length = TextLength(name);
    LinkNode *node = static_cast<LinkNode *>(AllocBlock(instance, offsetof(LinkNode, name) + length + 1));
    if (HasError(instance)) return;
    node->holdsLinks = 0;
    CopyText(node->name, name);
    node->next = idle->differences;
    idle->differences = node;
}

static void NoteEntryDifference(ExtenderInstance *instance, IdleWalk *idle, const SnapshotEntry *entry) {
    char buffer[kPathBufferSize];
    NoteDifference(instance, idle, EntryPath(entry, buffer));
}

// A cursor into the stored snapshot, and the last stored entry it passed with how many equal to it.
struct StoredCursor {
    SnapshotEntry *next;
    const SnapshotEntry *last;
    uint32_t equalPassed;
};

static StoredCursor FindStoredCursor(const MonitoredDir *dir, const IdleWalk *idle) {
    StoredCursor cursor = {dir->snapshot, nullptr, 0};
    if (!idle->equalCompared) return cursor;
    CoverItem name = {idle->comparedName, TextLength(idle->comparedName), false};
    cursor.next = *SeekPart(dir, &dir->snapshot, name);
    for (uint32_t i = 0; i < idle->equalCompared && cursor.next; i++) {
        cursor.last = cursor.next;
        cursor.next = cursor.next->next;
    }
    cursor.equalPassed = idle->equalCompared;
    return cursor;
}

static void PassStoredEntry(StoredCursor *cursor) {
    bool equal = cursor->last && CompareEntries(cursor->last, cursor->next) == 0;
    cursor->equalPassed = equal ? cursor->equalPassed + 1 : 1;
    cursor->last = cursor->next;
    cursor->next = cursor->next->next;
}

static void KeepStoredCursor(IdleWalk *idle, const StoredCursor *cursor) {
    if (!cursor->last) return;
    CopyEntryName(idle->comparedName, cursor->last);
    idle->equalCompared = cursor->equalPassed;
}

// Compares a walked file with the stored entries at the cursor: those ordering before it are gone, an equal
// one must have its size and last-write time.
static void CompareWalkedFile(ExtenderInstance *instance, IdleWalk *idle, StoredCursor *cursor,
                              const SnapshotEntry *walked) {
    while (cursor->next && CompareEntries(cursor->next, walked) > 0) {
        NoteEntryDifference(instance, idle, cursor->next);
        PassStoredEntry(cursor);
    }
    const SnapshotEntry *stored = cursor->next;
    if (!stored || CompareEntries(stored, walked) != 0) {
        NoteEntryDifference(instance, idle, walked);
        return;
    }
    FileState was = EntryState(stored), is = EntryState(walked);
    if (is.size != was.size || is.lastWriteTime != was.lastWriteTime) NoteEntryDifference(instance, idle, walked);
    PassStoredEntry(cursor);
}

// Passes the stored entries up to the level's next folder still to list, or through the end of its folder's
// part when none is left. The files right in its matched folder are what its digest stood for; any other
// entry there lies in a folder that is listed no longer, or before the folder: gone from the disk.
static void PassMatchedFiles(ExtenderInstance *instance, IdleWalk *idle, StoredCursor *cursor, const WalkLevel *level) {
    const char *matched = level->matched->name;
    unsigned length = TextLength(matched);
    const PendingFolder *folder = level->folders;
    CoverItem part = folder ? FolderPart(folder->name, TextLength(folder->name)) : FolderPart(matched, length);
    for (; cursor->next; PassStoredEntry(cursor)) {
        int order = OrderEntryAgainst(cursor->next, part);
        if (folder ? order <= 0 : length > 0 && order < 0) break;  // the root's part holds every name
        if (!IsFileRightIn(cursor->next, matched, length)) NoteEntryDifference(instance, idle, cursor->next);
    }
}

// Compares every listed file that orders before the next folder still to list, dropping the levels that are
// done. What is left to list next is the top level's first folder; no level is left when the walk is done,
// and then the stored entries not yet passed are gone.
static void CompareUpToNextFolder(ExtenderInstance *instance, const MonitoredDir *dir, IdleWalk *idle) {
    StoredCursor cursor = FindStoredCursor(dir, idle);
    while (WalkLevel *top = idle->levels) {
        const PendingFolder *folder = top->folders;
        if (top->matched) PassMatchedFiles(instance, idle, &cursor, top);
        while (top->files && (!folder || CompareEntryTo(top->files, folder->name) > 0)) {
            SnapshotEntry *file = top->files;
            top->files = file->next;
            CompareWalkedFile(instance, idle, &cursor, file);
            FreeBlock(file);  // an idle walk's entries are heap blocks of their own
        }
        if (folder) break;
        idle->levels = top->next;
        FreeWalkLevel(top);
    }
    if (!idle->levels)
        for (; cursor.next; PassStoredEntry(&cursor)) NoteEntryDifference(instance, idle, cursor.next);
    KeepStoredCursor(idle, &cursor);
}

// Goes on with the directory's idle walk folder by folder, until it is done or the pause ends it (inside a
// folder's listing too, at the deadline). True when it is done; false when it stopped (it goes on at the
// next idle moment) or the directory set changed.
static bool ContinueIdleWalk(ExtenderInstance *instance, MonitoredDir *dir, WalkPause *pause) {
    IdleWalk *idle = CurrentIdleWalk(instance, dir);
    if (!idle) return false;
    DWORD start = GetTickCount();
    for (;;) {
        bool goOn = PauseBetweenFolders(pause);
        // A window procedure may have closed this directory: then nothing of it may be touched. One that
        // changed its snapshot, or walked it, leaves a walk that is begun anew.
        if (instance->dirSetVersion != pause->dirSetVersion) return false;
        if (dir->idleWalk != idle) return false;
        if (goOn && idle->snapshotVersion != dir->snapshotVersion) goOn = false;
        if (!goOn) {
            idle->spentMs += GetTickCount() - start;
            return false;
        }
        if (!idle->stopped.level) {  // a listing under way goes on first: what it lists orders before the rest
            CompareUpToNextFolder(instance, dir, idle);
            if (!idle->levels || idle->unread || HasError(instance)) break;
        }
        ListingEnd end = ListNextFolder(instance, dir, idle, pause);
        if (end == kListingAbandoned) return false;  // nothing of this directory may be touched
        if (end == kListingStopped) {
            idle->spentMs += GetTickCount() - start;
            return false;
        }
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

// What the differences an idle walk found say of the journal: whether it named each one, directly or by a
// folder above it, and whether one lies in a folder that the last whole walk could not list (no journal
// names those).
struct JournalVerdict {
    bool missed;
    bool unreadBefore;
};

static JournalVerdict JudgeJournal(const MonitoredDir *dir, const LinkNode *differences) {
    JournalVerdict verdict = {false, false};
    for (; differences; differences = differences->next) {
        if (IsAtOrBelowAny(dir->unlisted, differences->name)) verdict.unreadBefore = true;
        else if (!JournalExplains(dir->journal, differences->name)) verdict.missed = true;
    }
    return verdict;
}

bool ReconcileDueDirectory(ExtenderInstance *instance, WalkPause *pause) {
    if (instance->idleListing) return false;
    int index = FirstDueDirectory(instance);
    if (index < 0) return false;
    MonitoredDir *dir = instance->dirs[index];
    if (!ContinueIdleWalk(instance, dir, pause)) return false;
    IdleWalk *idle = dir->idleWalk;
    dir->idleWalk = nullptr;
    dir->idleListsWhole = 0;
    dir->walkTick = GetTickCount();
    bool complete = !HasError(instance) && !idle->unread;
    if (HasError(instance)) instance->resultKind = kResultNone;  // short of memory: tried again later
    if (!complete) {
        FreeIdleWalk(idle);
        return false;
    }
    dir->walkMs = idle->spentMs;
    if (idle->differences) {
        if (dir->journal && CollectPendingRecords(instance, index)) {
            JournalVerdict verdict = JudgeJournal(dir, idle->differences);
            if (verdict.missed) {
                dir->journalMissed = 1;
                CloseDirectoryJournal(instance, index);
            } else if (verdict.unreadBefore) {
                dir->journal->untrusted = 1;  // a folder that can be listed now: its rescan walks the whole tree
            }
        }
        dir->changed = 1;
    }
    FreeIdleWalk(idle);
    return dir->changed != 0;
}
