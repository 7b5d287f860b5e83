// Directory snapshots: the sorted list of a monitored tree's files with their sizes and times.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "common/constants.h"
#include "monitor/entries.h"
#include "monitor/records.h"

struct ExtenderInstance;

// A folder a walk has still to list: its path relative to the root, ending in a backslash ("" is the root).
struct PendingFolder {
    PendingFolder *next;
    int32_t linkDepth;  // how many links it lies behind
    char name[1];
};

// A folder an idle walk has listed and not yet compared in full: its files and its subfolders still to
// list, each in descending name order. A folder's name ends in its backslash, so everything below it orders
// as that name does against the other names of the level; equal names of two folders (a twin in case) share
// one level.
struct WalkLevel {
    WalkLevel *next;         // the level above
    SnapshotEntry *files;
    PendingFolder *folders;
    // The folder whose files matched the stored ones by their digest: the level holds none of them, and the
    // stored entries they stand for are passed as compared. Null when the level holds its files.
    PendingFolder *matched;
};

// A folder listing of an idle walk that stopped at a call's deadline, with what it listed so far, for the
// next call to go on with where it stopped. level is null when no listing stopped.
struct StoppedListing {
    WalkLevel *level;              // the level it lists into, not yet one of the walk's levels
    PendingFolder *folder;         // the folder it lists
    HANDLE search;                 // its search, at the entry after the last one listed
    SnapshotEntry **filesEnd;      // where the level's next file goes
    FolderDigest digest;           // what a listing into a digest has summed so far
    int32_t byDigest;              // the folder is listed into a digest, before its files are listed
    LinkNode *unlistedBefore;      // the folders the walk could not list before the level's first listing
    uint32_t unlistedCountBefore;
};

// A walk of a whole tree that goes one folder at a time, in the stored snapshot's order, and can stop between
// folders, or inside a folder at a call's deadline, and go on later. Each folder's files are compared with
// the stored entries as soon as nothing listed later can order before them, so what it holds is the folders
// on the way down, not a second list; a folder whose files match the stored ones by their digest is not held
// at all.
struct IdleWalk {
    WalkLevel *levels;         // the innermost first; none when the walk is done
    LinkNode *differences;     // names new, gone, or of another size or last-write time
    LinkNode *unlisted;        // folders it could not list
    uint32_t unlistedCount;
    int32_t unread;            // a listing failed with an error that may pass: what it found is incomplete
    uint32_t dirSetVersion;    // the directory set it began in
    uint32_t snapshotVersion;  // the directory's stored snapshot it began against
    uint32_t spentMs;          // time spent walking, over every call
    // Where the comparison stands in the stored snapshot, kept by name so that it is found again after a
    // rescan that replaced entries without changing them: every stored entry ordering before comparedName,
    // and the first equalCompared of those equal to it, have been compared.
    uint32_t equalCompared;    // 0: no stored entry compared yet
    char comparedName[kPathBufferSize];
    StoppedListing stopped;
};

// The directory's accepted files in descending name order, equal names in the order found.
// Null for an empty snapshot, or after recording an error; then nothing it allocated survives.
// *counts, when given, receives what the walk met; *lists, when given, the lists it kept (else they are freed).
// With lists, a directory that has a journal gets one for each folder link as the walk enters it, so that
// what changes behind the link once the walk has passed is reported.
SnapshotEntry *TakeSnapshot(ExtenderInstance *instance, MonitoredDir *dir, WalkCounts *counts = nullptr,
                            WalkLists *lists = nullptr);

// Enumerates the directory whose path stands in the path buffer up to position (and in the wide path up
// to widePosition), and its subdirectories.
void WalkDirectory(SnapshotWalk *walk, char *position, WCHAR *widePosition);

// Writes the relative name into both paths behind the root; false when it does not fit. *end and
// *wideEnd, when given, receive where each ends.
bool PlaceRelativeName(SnapshotWalk *walk, const char *relative, char **end = nullptr, WCHAR **wideEnd = nullptr);

// Frees the lists and empties them.
void FreeWalkLists(WalkLists *lists);

// Adds an entry for the file in findData whose relative name stands at relativeStart.
void InsertSnapshotEntry(SnapshotWalk *walk);

// Adds a file of this relative name, size and last-write time to the digest.
void AddToDigest(FolderDigest *digest, const char *name, uint64_t size, uint64_t lastWriteTime);
void AddPartsToDigest(FolderDigest *digest, const NameParts &name, uint64_t size, uint64_t lastWriteTime);

// Whether the stored entry is a file right in the folder (a relative name ending in a backslash, "" for the
// root): its name is the folder's, byte for byte, and a name without a backslash.
bool IsFileRightIn(const SnapshotEntry *entry, const char *folder, unsigned folderLength);

// Whether the stored snapshot holds an entry of exactly the fresh entry's name, size and times.
bool IsStoredJustAs(const MonitoredDir *dir, const SnapshotEntry *entry);

// Fills a walk over the directory's tree, its root path written into the path buffer and the buffers' wide path.
void StartSnapshotWalk(SnapshotWalk *walk, ExtenderInstance *instance, const MonitoredDir *dir, WalkBuffers *buffers);

// Whether the relative name is one of the folders or lies below one (a folder named "" holds everything).
bool IsAtOrBelowAny(const LinkNode *folders, const char *name);
bool IsEntryAtOrBelowAny(const LinkNode *folders, const SnapshotEntry *entry);

// Whether a file of this bare name passes the walk's include and exclude masks.
bool IsAcceptedFile(const SnapshotWalk *walk, const char *fileName);

// Builds the index of the directory's stored snapshot anew. Without memory for it, 1999 is recorded and the
// directory has none: rescans by names then walk the list from its head.
void IndexSnapshot(ExtenderInstance *instance, MonitoredDir *dir);

// Before a stored entry is freed: index slots that point to it point to the entry that takes its place in
// list order (the one after it, or else the one before it, or none).
void ForgetIndexedEntry(MonitoredDir *dir, const SnapshotEntry *entry, SnapshotEntry *after, SnapshotEntry *before);

// -1, 0 or 1 as the name orders before, lies in or orders after the item's part of the name order.
int OrderPartsAgainst(const NameParts &name, const CoverItem &item);
inline int OrderAgainst(const char *name, const CoverItem &item) { return OrderPartsAgainst(WholeName(name), item); }
inline int OrderEntryAgainst(const SnapshotEntry *entry, const CoverItem &item) {
    return OrderPartsAgainst(EntryName(entry), item);
}

// -1, 0 or 1 as the first item's part orders before, is or orders after the second's.
int CompareItems(const CoverItem &a, const CoverItem &b);

// Whether the part of outer holds all of inner's; an item holds itself.
bool Holds(const CoverItem &outer, const CoverItem &inner);

// The link at which the first stored entry in or after the item's part of the order stands, from link on,
// found through the directory's index.
SnapshotEntry *const *SeekPart(const MonitoredDir *dir, SnapshotEntry *const *link, const CoverItem &item);

// Whether the stored snapshot holds a file below the folder (a relative name), found through its index.
bool SnapshotHoldsBelow(const MonitoredDir *dir, const char *folder);

// Frees one of the directory's entries, stored or walked whole, or a list of them: an entry carved from a
// block frees the block when it is the last one left. Entries of the other walks are heap blocks of their own.
void FreeEntry(MonitoredDir *dir, SnapshotEntry *entry);
void FreeEntries(MonitoredDir *dir, SnapshotEntry *list);

// Frees one level of an idle walk with its files and its folders still to list.
void FreeWalkLevel(WalkLevel *level);

// Frees an idle walk with all it holds; nothing for null.
void FreeIdleWalk(IdleWalk *idle);

// Frees the directory's idle walk, whose stopped listing would hold a folder open: Windows keeps a deleted
// folder with an open handle from going until then. Not while a listing is under way: a window procedure
// may have called in from it, and the walk is left as it is.
void DropIdleWalk(ExtenderInstance *instance, MonitoredDir *dir);

// Sorts a list by descending CompareNames, keeping names that compare equal in their order.
SnapshotEntry *SortSnapshot(SnapshotEntry *list);
