// The set of monitored directories: KovraOpen, KovraClose and the tear-down of an instance.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "monitor/records.h"

struct ExtenderInstance;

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

// Stores the link and unlisted lists of a whole walk in the directory, freeing those of the walk before.
void KeepWalkLists(MonitoredDir *dir, WalkLists *lists);

// Opens a notification and a journal on a directory that has neither, and notes its identity. The
// journal stays closed after it missed a change. Records 1999 when memory is short.
void WatchDirectoryAgain(ExtenderInstance *instance, int index);

// Closes the notification and the journal of a directory whose folder went away or was replaced.
void StopWatchingDirectory(ExtenderInstance *instance, int index);

// The directory's place in the instance's table.
int IndexOfDirectory(const ExtenderInstance *instance, const MonitoredDir *dir);
