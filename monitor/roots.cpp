// The watched folders themselves: whether each still exists, and whether it is still the folder it was
// opened on.
#include "monitor/roots.h"

#include "common/text.h"
#include "interface/instance.h"

// Tells whether a watched folder is still there and still the same one, by comparing the volume
// serial number and file index read now with those noted earlier. NoteRootIdentity has to run
// before IsSameRoot can compare; where it found no steady identity, existence alone decides. Each
// check of a directory's root rewrites the instance's path buffer, so text kept there is lost.
const char *RootPathInBuffer(ExtenderInstance *instance, const MonitoredDir *dir) {
    char *path = instance->pathBuffer;
    CopyBytes(path, dir->rootPath, dir->notifyLength);
    path[dir->notifyLength] = 0;
    return path;
}

bool RootExists(ExtenderInstance *instance, const MonitoredDir *dir) {
    DWORD attributes = GetFileAttributesA(RootPathInBuffer(instance, dir));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadRootIdentity(ExtenderInstance *instance, const MonitoredDir *dir, RootIdentity *identity) {
    return ReadPathIdentity(RootPathInBuffer(instance, dir), identity);
}

bool ReadHandleIdentity(HANDLE file, RootIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->indexHigh = information.nFileIndexHigh;
    identity->indexLow = information.nFileIndexLow;
    return true;
}

bool ReadPathIdentity(const char *path, RootIdentity *identity) {
    // No access rights are asked for and all sharing is allowed, so that the open hinders others
    // as little as possible. Without the backup-semantics flag CreateFileA cannot open a folder.
    HANDLE folder = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool read = ReadHandleIdentity(folder, identity);
    CloseHandle(folder);
    return read;
}

bool SameIdentity(const RootIdentity &a, const RootIdentity &b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

void NoteRootIdentity(ExtenderInstance *instance, MonitoredDir *dir) {
    RootIdentity again;
    // Two separate opens must agree, and an index of zero counts as none. After a single reading,
    // a volume whose indexes change would make later checks see another folder.
    dir->identityChecked = ReadRootIdentity(instance, dir, &dir->root) && ReadRootIdentity(instance, dir, &again) &&
                           SameIdentity(dir->root, again) && (again.indexHigh || again.indexLow);
    // A failed check may have left the first reading in root, so it is cleared.
    if (!dir->identityChecked) dir->root = RootIdentity{};
}

bool IsSameRoot(ExtenderInstance *instance, const MonitoredDir *dir) {
    if (!dir->identityChecked) return RootExists(instance, dir);
    RootIdentity now;
    if (!ReadRootIdentity(instance, dir, &now)) return RootExists(instance, dir);
    const RootIdentity &was = dir->root;
    // The creation time is not compared: some systems derive it from the time the folder's entries last
    // changed.
    return SameIdentity(now, was);
}
