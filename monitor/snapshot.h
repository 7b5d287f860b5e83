// Directory snapshots: the sorted list of a monitored tree's files with their sizes and times.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "common/constants.h"
#include "monitor/records.h"

struct ExtenderInstance;
struct MaskNode;

// The wide path and find data of one walk: every search goes through the system's wide functions, and
// each name is converted to the ANSI code page only where that is exact.
struct WalkBuffers {
    WCHAR widePath[kPathBufferSize];
    WIN32_FIND_DATAW wideData;
};

// A folder a walk has still to list: its path relative to the root, ending in a backslash ("" is the root).
struct PendingFolder {
    PendingFolder *next;
    int32_t linkDepth;  // how many links it lies behind
    char name[1];
};

// A walk of a whole tree that goes one folder at a time and can stop between folders and go on later:
// the files found so far, in the order found, and the folders still to list.
struct IdleWalk {
    SnapshotEntry *found;
    SnapshotEntry **foundEnd;  // the link the next file goes into
    PendingFolder *pending;
    LinkNode *unlisted;        // folders it could not list
    uint32_t unlistedCount;
    int32_t unread;            // a listing failed with an error that may pass: what it found is incomplete
    uint32_t dirSetVersion;    // the directory set it began in
    uint32_t snapshotVersion;  // the directory's stored snapshot it began against
    uint32_t spentMs;          // time spent walking, over every call
};

// The context of one snapshot, passed through the whole walk.
struct SnapshotWalk {
    ExtenderInstance *instance;
    char *path;               // the instance's path buffer
    char *relativeStart;      // where every relative name begins: just behind the root path
    WCHAR *widePath;          // the same path in wide characters, with each entry's name as it was listed
    WCHAR *wideRelativeStart; // null when the root path has no wide form
    WIN32_FIND_DATAW *wideData;
    uint32_t codePage;        // the ANSI code page names are converted to
    unsigned relativeLength;  // length of the relative name about to be inserted
    WIN32_FIND_DATAA *findData;
    int32_t includeSubdirs;
    const MaskNode *includeMasks;
    const MaskNode *excludeMasks;
    SnapshotEntry *list;      // entries in the order the walk found them, until they are sorted
    SnapshotEntry **listEnd;  // the link the next entry goes into
    WalkCounts counts;
    WalkLists lists;
    int32_t linkDepth;        // how many links the folder being walked lies behind
    MonitoredDir *linkOwner;  // whose link journals the walk opens as it enters each link; null: none
    PendingFolder **queue;    // where subfolders go to be listed later; null: each is walked at once
    // The identities of the watched root and the folders above it, read at the first folder link the walk
    // meets, for telling whether a link leads back onto its own path.
    uint32_t aboveRead;       // how many of them were read: 0 until then
    RootIdentity above[kAboveRootCached];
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

// Whether a stored entry and a fresh one of the same name hold the same size and times.
bool SameFileState(const SnapshotEntry *a, const SnapshotEntry *b);

// Fills a walk over the directory's tree, its root path written into the path buffer and the buffers' wide path.
void StartSnapshotWalk(SnapshotWalk *walk, ExtenderInstance *instance, const MonitoredDir *dir, WalkBuffers *buffers);

// Whether the relative name is one of the folders or lies below one (a folder named "" holds everything).
bool IsAtOrBelowAny(const LinkNode *folders, const char *name);

// Whether a file of this bare name passes the walk's include and exclude masks.
bool IsAcceptedFile(const SnapshotWalk *walk, const char *fileName);

// Whether, after a walk that met this, looking up changed names (and walking the folders behind links)
// finds what a walk would: every folder was read.
inline bool NamesCanStandForWalk(const WalkCounts *counts) { return !counts->unread; }

// Builds the index of the directory's stored snapshot anew. Without memory for it, 1999 is recorded and the
// directory has none: rescans by names then walk the list from its head.
void IndexSnapshot(ExtenderInstance *instance, MonitoredDir *dir);

// Before a stored entry is freed: index slots that point to it point to the entry that takes its place in
// list order (the one after it, or else the one before it, or none).
void ForgetIndexedEntry(MonitoredDir *dir, const SnapshotEntry *entry, SnapshotEntry *after, SnapshotEntry *before);

// Frees an idle walk with all it holds; nothing for null.
void FreeIdleWalk(IdleWalk *idle);

// Sorts a list by descending CompareNames, keeping names that compare equal in their order.
SnapshotEntry *SortSnapshot(SnapshotEntry *list);
