// Directory snapshots: the sorted list of a monitored tree's files with their sizes and times.
#pragma once

#include <windows.h>
#include <stdint.h>

struct ExtenderInstance;
struct LinkNode;
struct MaskNode;
struct MonitoredDir;
struct WalkPause;

// One file of a snapshot; the path relative to the monitored root lies inline behind the fixed fields.
struct SnapshotEntry {
    SnapshotEntry *next;
    uint64_t size;
    uint64_t creationTime;   // FILETIME, UTC
    uint64_t lastWriteTime;  // FILETIME, UTC
    char name[1];
};

// What a walk met besides the files it kept.
struct WalkCounts {
    uint32_t listed;  // entries its searches returned, matching or not, folders included: what it cost
    int32_t unread;   // a search failed with an error: part of the tree was not read
    int32_t links;    // directory links it followed: through them one change shows at more than one path
    int32_t rootUnread;  // the search of the root itself failed
};

// The context of one snapshot, passed through the whole walk.
struct SnapshotWalk {
    ExtenderInstance *instance;
    char *path;               // the instance's path buffer
    char *relativeStart;      // where every relative name begins: just behind the root path
    unsigned relativeLength;  // length of the relative name about to be inserted
    WIN32_FIND_DATAA *findData;
    int32_t includeSubdirs;
    const MaskNode *includeMasks;
    const MaskNode *excludeMasks;
    SnapshotEntry *list;      // entries in the order the walk found them, until they are sorted
    SnapshotEntry **listEnd;  // the link the next entry goes into
    WalkCounts counts;
    LinkNode **links;         // where the folder links met outside other links go; null: not collected
    int32_t linkDepth;        // how many links the folder being walked lies behind
    WalkPause *pause;         // consulted before each folder; null for a walk that runs straight through
    int32_t abandoned;        // the pause ended the walk early: its list is incomplete
};

// The directory's accepted files in descending name order, equal names in the order found.
// Null for an empty snapshot, or after recording an error; then nothing it allocated survives.
// *counts, when given, receives what the walk met.
// *links, when given, receives the folder links it met (the caller frees the list).
SnapshotEntry *TakeSnapshot(ExtenderInstance *instance, const MonitoredDir *dir, WalkCounts *counts = nullptr,
                            LinkNode **links = nullptr);

// Enumerates the directory whose path stands in the path buffer up to position, and its subdirectories.
void WalkDirectory(SnapshotWalk *walk, char *position);

// Adds an entry for the file in findData whose relative name stands at relativeStart.
void InsertSnapshotEntry(SnapshotWalk *walk);

// Fills a walk over the directory's tree, its root path written into the path buffer.
void StartSnapshotWalk(SnapshotWalk *walk, ExtenderInstance *instance, const MonitoredDir *dir);

// Whether a file of this bare name passes the walk's include and exclude masks.
bool IsAcceptedFile(const SnapshotWalk *walk, const char *fileName);

// Whether, after a walk that met this, looking up changed names (and walking the folders behind links)
// finds what a walk would: every folder was read.
inline bool NamesCanStandForWalk(const WalkCounts *counts) { return !counts->unread; }

// Between two folders of a walk that pauses: false to end the walk. Defined with the walks that pause.
bool PauseBetweenFolders(SnapshotWalk *walk);

// Sorts a list by descending CompareNames, keeping names that compare equal in their order.
SnapshotEntry *SortSnapshot(SnapshotEntry *list);
