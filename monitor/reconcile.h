// Walks that check a stored snapshot against the disk while a wait is idle, so that no directory
// trusts its journal for ever.
#pragma once

#include <windows.h>
#include <stdint.h>

struct ExtenderInstance;
struct MonitoredDir;

// What ends a walk that pauses between folders: a signalled handle of the wait (its change comes
// first), the call's deadline, or a window procedure that changed the set of directories.
struct WalkPause {
    ExtenderInstance *instance;
    const HANDLE *handles;
    DWORD handleCount;
    bool hasDeadline;
    DWORD deadline;
    uint32_t dirSetVersion;
};

// Milliseconds until some directory is due for such a walk: its last whole walk is older than both a
// minute and fifty times what that walk took. INFINITE when no directory can be walked.
DWORD TimeToReconcile(const ExtenderInstance *instance);

// Walks the first directory that is due, folder by folder, dispatching the thread's messages between
// folders. A walk stopped between folders (by the call's deadline, a signal, or a window procedure that
// changed the directory set), or inside a folder's listing by the deadline, goes on from there at the next
// idle moment, also in a later call; it begins anew when the directory set or the directory's stored
// snapshot changed meanwhile. When the disk differs from the stored snapshot the directory is flagged for a
// rescan, and a difference that its journal did not report, once the journal has been collected, turns the
// journal off for good. False when no directory was due or the walk was cut short.
bool ReconcileDueDirectory(ExtenderInstance *instance, WalkPause *pause);

// Drops the directory's idle walk when the directory set or its stored snapshot changed since it began: what
// it found so far could no longer be compared, and a listing of it that stands stopped would hold a folder
// open meanwhile.
void DropStaleIdleWalk(ExtenderInstance *instance, MonitoredDir *dir);
