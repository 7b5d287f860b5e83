// The set of monitored directories: KovraOpen, KovraClose and the tear-down of an instance.
#pragma once

#include <windows.h>
#include <stdint.h>

struct DirJournal;
struct ExtenderInstance;
struct MaskNode;
struct SnapshotEntry;

// One monitored directory; its resolved path, ending in one backslash, lies inline at the end.
struct MonitoredDir {
    int32_t includeSubdirs;
    int32_t changed;          // 1 from a seen notification until the directory's rescan
    MaskNode *includeMasks;
    MaskNode *excludeMasks;
    SnapshotEntry *snapshot;
    uint32_t treeEntries;     // entries the last walk of the whole tree listed, matching or not
    DirJournal *journal;      // the names the tree reported as changed; null where the system keeps none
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
