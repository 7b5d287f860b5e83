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

// Reads what identifies the folder at the directory's path. False when it cannot be opened.
bool ReadRootIdentity(ExtenderInstance *instance, const MonitoredDir *dir, RootIdentity *identity);

// Notes the identity of the directory's folder, for the check that it is still the same. Some volumes give
// none, or another at every read (FAT, some network redirectors): the check is then left off, and only
// the folder's existence is checked.
void NoteRootIdentity(ExtenderInstance *instance, MonitoredDir *dir);

// Stores the link and unlisted lists of a whole walk in the directory, freeing those of the walk before.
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
