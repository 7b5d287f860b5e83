// The set of monitored directories: KovraOpen, KovraClose and the tear-down of an instance.
#pragma once

#include <windows.h>
#include <stdint.h>

struct DirJournal;
struct LinkJournal;
struct IdleWalk;
struct ExtenderInstance;
struct MaskNode;
struct SnapshotEntry;

// A folder link met by a walk, by its path relative to the root, inline (also used for other lists of
// folders and files). The directory's journal does not see into such folders: each has a journal of its
// own, or every rescan walks it.
struct LinkNode {
    LinkNode *next;
    uint32_t holdsLinks;  // a folder link with further links behind it, which its own journal does not see into
    char name[1];
};

// What identifies the watched folder itself: another folder made at the same path differs.
struct RootIdentity {
    uint32_t volume;
    uint32_t indexHigh;
    uint32_t indexLow;
};

// One monitored directory; its resolved path, ending in one backslash, lies inline at the end.
struct MonitoredDir {
    int32_t includeSubdirs;
    int32_t changed;          // 1 from a seen notification until the directory's rescan
    MaskNode *includeMasks;
    MaskNode *excludeMasks;
    SnapshotEntry *snapshot;
    uint32_t treeEntries;     // entries the last walk of the whole tree listed, matching or not
    LinkNode *links;          // folder links the last walk of the whole tree met, outside any other link
    LinkNode *unlisted;       // folders the last walk of the whole tree could not list, or only in part
    LinkNode *multiLinked;    // files found to have other names: a change through one of those is not reported here
    uint32_t multiLinkedCount;
    int32_t identityChecked;  // root's identity read the same twice: a different one means another folder
    uint32_t snapshotVersion; // bumped whenever a rescan changes the stored snapshot
    IdleWalk *idleWalk;       // a walk that checks the tree while waits are idle, stopped between two calls
    // The snapshot's index: every so many entries in list order, so that a rescan by names reaches the place
    // of a name in about log n steps. Each slot points to a stored entry; null when there is none.
    SnapshotEntry **anchors;
    uint32_t anchorCount;
    uint32_t anchorDrift;     // entries inserted or dropped by merges since the index was built
    DirJournal *journal;      // the names the tree reported as changed; null where the system keeps none
    LinkJournal *linkJournals; // journals of the folders behind the links, collected into journal
    HANDLE linkEvent;         // signalled when a read of a link journal has finished; null without any
    int32_t journalMissed;    // a walk found a change its journal never reported: the journal is not used again
    int32_t rootGone;         // the watched folder is missing: polled until it is back
    int32_t rearmFailed;      // its notification could not be re-armed during this wait
    RootIdentity root;        // the folder the notification and journal were opened on
    uint32_t walkTick;        // when the last whole walk ended, or the last attempt to walk it again
    uint32_t walkMs;          // how long the last whole walk took
    uint32_t notifyLength;    // bytes of rootPath that name the directory as it was resolved
    uint32_t pollTick;        // while it has no notification: when its last polling rescan began
    uint32_t rootLength;      // bytes of rootPath, final backslash counted
    char rootPath[1];
};

// KovraOpen: adds a directory with its masks and first snapshot. Leaves integer 1, or an error
// with the set of directories exactly as before.
void KovraOpen(ExtenderInstance *instance, const char *directory, int32_t includeSubdirs,
               const char *includeText, const char *excludeText);

// KovraClose and the end of an instance: closes every notification, frees every directory and
// the change queue. Leaves integer 1; cannot fail.
void CloseAllDirectories(ExtenderInstance *instance);

// Opens a change notification on the whole tree of the directory, on its path as it was resolved.
// INVALID_HANDLE_VALUE on failure, with the system's error; records nothing. Uses the path buffer.
HANDLE OpenDirectoryNotification(ExtenderInstance *instance, const MonitoredDir *dir);

// Frees a directory record with its mask lists and snapshot. The record must not be null.
void FreeMonitoredDir(MonitoredDir *dir);

// Reads what identifies the folder at the directory's path. False when it cannot be opened.
bool ReadRootIdentity(ExtenderInstance *instance, const MonitoredDir *dir, RootIdentity *identity);

// Notes the identity of the directory's folder, for the check that it is still the same. Some volumes give
// none, or another at every read (FAT, some network redirectors): the check is then left off, and only
// the folder's existence is checked.
void NoteRootIdentity(ExtenderInstance *instance, MonitoredDir *dir);

// Stores the link and unlisted lists of a whole walk in the directory, freeing those of the walk before.
struct WalkLists;
void KeepWalkLists(MonitoredDir *dir, WalkLists *lists);

// Whether two identities name the same file or folder.
bool SameIdentity(const RootIdentity &a, const RootIdentity &b);

// Reads what identifies the file or folder at the path (a link is followed). False when it cannot be opened.
bool ReadPathIdentity(const char *path, RootIdentity *identity);
// The identity of an open file or folder.
bool ReadHandleIdentity(HANDLE file, RootIdentity *identity);

// How many folder links the directory's last whole walk met, outside any other link.
unsigned CountLinks(const MonitoredDir *dir);

// Whether the folder at the directory's path is the one it was opened on; a folder that cannot be
// read counts as the same when it still exists.
bool IsSameRoot(ExtenderInstance *instance, const MonitoredDir *dir);

// Whether the directory's folder exists.
bool RootExists(ExtenderInstance *instance, const MonitoredDir *dir);

// Opens a notification and a journal on a directory that has neither, and notes its identity. The
// journal stays closed after it missed a change. Records 1999 when memory is short.
void WatchDirectoryAgain(ExtenderInstance *instance, int index);

// Closes the notification and the journal of a directory whose folder went away or was replaced.
void StopWatchingDirectory(ExtenderInstance *instance, int index);

// Closes a directory's journal for good; its notification, left signalled meanwhile, takes over.
void CloseDirectoryJournal(ExtenderInstance *instance, int index);

// The directory's place in the instance's table.
int IndexOfDirectory(const ExtenderInstance *instance, const MonitoredDir *dir);
