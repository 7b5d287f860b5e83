// The watched folders themselves: whether each still exists, and whether it is still the folder it was
// opened on (by volume and file index), and the identities of other files and folders read the same way.
#pragma once

#include <windows.h>

#include "monitor/records.h"

struct ExtenderInstance;

// The directory's path as it was resolved (the one its notification and journal are opened on), written
// into the path buffer.
const char *RootPathInBuffer(ExtenderInstance *instance, const MonitoredDir *dir);

// Whether the directory's folder exists.
bool RootExists(ExtenderInstance *instance, const MonitoredDir *dir);

// Reads what identifies the folder at the directory's path. False when it cannot be opened.
bool ReadRootIdentity(ExtenderInstance *instance, const MonitoredDir *dir, RootIdentity *identity);

// The identity of an open file or folder.
bool ReadHandleIdentity(HANDLE file, RootIdentity *identity);

// Reads what identifies the file or folder at the path (a link is followed). False when it cannot be opened.
bool ReadPathIdentity(const char *path, RootIdentity *identity);

// Whether two identities name the same file or folder.
bool SameIdentity(const RootIdentity &a, const RootIdentity &b);

// Notes the identity of the directory's folder, for the check that it is still the same. Some volumes give
// none, or another at every read (FAT, some network redirectors): the check is then left off, and only
// the folder's existence is checked.
void NoteRootIdentity(ExtenderInstance *instance, MonitoredDir *dir);

// Whether the folder at the directory's path is the one it was opened on; a folder that cannot be
// read counts as the same when it still exists.
bool IsSameRoot(ExtenderInstance *instance, const MonitoredDir *dir);
