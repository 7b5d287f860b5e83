// The set of monitored directories: KovraOpen, KovraClose and the tear-down of an instance.
#include "monitor/dirset.h"

#include <windows.h>
#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "interface/messages.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/roots.h"
#include "monitor/snapshot.h"
#include "monitor/trust.h"

// Adds directories to an instance's watch set, takes them all down again, and stops or resumes
// watching one whose folder has gone. KovraOpen resolves the path, builds a record, opens the
// notification and journal, takes the first snapshot, and enters the record in the instance only
// when no step recorded an error. Failures travel through the instance's result kind, which is
// tested with HasError before going on. dirs[i] and notifyHandles[i] belong together by index, and
// both resolving a path and opening a notification use the shared pathBuffer.
static void ReportWithNumber(ExtenderInstance *instance, int id, int number, const char *directory) {
    char text[12];
    FormatDecimal(number, text);
    ReportError(instance, id, kStatusScriptError, text, directory);
}

// Resolves the directory into the path buffer and checks that it can be listed.
// Returns the resolved length, or 0 after recording an error.
static int ResolveDirectory(ExtenderInstance *instance, const char *directory) {
    char *filePart;
    DWORD length = GetFullPathNameA(directory, kPathBufferSize, instance->pathBuffer, &filePart);
    if (length == 0) {
        ReportWithNumber(instance, kMsgPathError, static_cast<int>(GetLastError()), directory);
        return 0;
    }
    // On success length leaves out the terminator; when the buffer is too small it is the size
    // needed. kMaxDirectoryPath must leave room in pathBuffer for the backslash, the star and the
    // terminator added below.
    if (length > static_cast<DWORD>(kMaxDirectoryPath)) {
        char limit[12];
        FormatDecimal(kMaxDirectoryPath, limit);
        ReportError(instance, kMsgPathTooLong, kStatusScriptError, limit, "");
        return 0;
    }
    char *probe = instance->pathBuffer + length;
    if (probe[-1] != '\\') *probe++ = '\\';
    probe[0] = '*';
    probe[1] = 0;
    HANDLE search = FindFirstFileA(instance->pathBuffer, &instance->findData);
    if (search == INVALID_HANDLE_VALUE) {
        int id = GetLastError() == ERROR_ACCESS_DENIED ? kMsgAccessDenied : kMsgNoSuchDirectory;
        ReportError(instance, id, kStatusScriptError, directory, "");
        return 0;
    }
    FindClose(search);
    // The length counts neither the added backslash nor the star, so the caller copies just the
    // resolved path although the buffer still holds the pattern.
    return static_cast<int>(length);
}

// A record for the path resolved in the path buffer, its lists still empty.
static MonitoredDir *CreateMonitoredDir(ExtenderInstance *instance, int resolvedLength, int32_t includeSubdirs) {
    MonitoredDir *dir = static_cast<MonitoredDir *>(
        AllocBlock(instance, offsetof(MonitoredDir, rootPath) + resolvedLength + 2));
    if (HasError(instance)) return nullptr;
    int length = resolvedLength;
    CopyBytes(dir->rootPath, instance->pathBuffer, length);
    if (dir->rootPath[length - 1] != '\\') dir->rootPath[length++] = '\\';
    dir->rootPath[length] = 0;
    dir->rootLength = static_cast<uint32_t>(length);
    dir->notifyLength = static_cast<uint32_t>(resolvedLength);
    dir->pollTick = 0;
    dir->includeSubdirs = includeSubdirs;
    dir->changed = 0;
    // FreeMonitoredDir runs on this record when a later step of KovraOpen fails, so the pointers
    // it frees must be null from the start.
    dir->includeMasks = nullptr;
    dir->excludeMasks = nullptr;
    dir->snapshot = nullptr;
    dir->entryBlocks = BlockTable{};
    dir->treeEntries = 0;
    dir->links = nullptr;
    dir->unlisted = nullptr;
    dir->multiLinked = nullptr;
    dir->multiLinkedCount = 0;
    dir->identityChecked = 0;
    dir->snapshotVersion = 0;
    dir->idleWalk = nullptr;
    dir->idleListsWhole = 0;
    dir->anchors = nullptr;
    dir->anchorCount = 0;
    dir->anchorDrift = 0;
    dir->journal = nullptr;
    dir->linkJournals = nullptr;
    dir->linkEvent = nullptr;
    dir->journalMissed = 0;
    dir->rootGone = 0;
    dir->rearmFailed = 0;
    dir->root = RootIdentity{};
    dir->walkTick = 0;
    dir->walkMs = 0;
    return dir;
}

HANDLE OpenDirectoryNotification(ExtenderInstance *instance, const MonitoredDir *dir) {
    return FindFirstChangeNotificationA(RootPathInBuffer(instance, dir), TRUE, kChangeFilter);
}

// Opens the directory's notification, recording 1011 or 1008 when that fails.
static HANDLE OpenNotification(ExtenderInstance *instance, const MonitoredDir *dir, const char *directory) {
    HANDLE handle = OpenDirectoryNotification(instance, dir);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_NOT_SUPPORTED)
            ReportError(instance, kMsgNetworkUnsupported, kStatusScriptError, directory, "");
        else
            ReportWithNumber(instance, kMsgNotifyFailed, static_cast<int>(error), directory);
    }
    return handle;
}

// The notification is opened before the first snapshot, so a file written while the snapshot
// is being taken still signals and is found by the next rescan.
void KovraOpen(ExtenderInstance *instance, const char *directory, int32_t includeSubdirs,
               const char *includeText, const char *excludeText) {
    if (instance->dirCount == kMaxDirectories) {
        char limit[12];
        FormatDecimal(kMaxDirectories, limit);
        ReportError(instance, kMsgTooManyDirectories, kStatusScriptError, limit, "");
        return;
    }
    int resolvedLength = ResolveDirectory(instance, directory);
    if (HasError(instance)) return;
    MonitoredDir *dir = CreateMonitoredDir(instance, resolvedLength, includeSubdirs);
    if (HasError(instance)) return;

    dir->includeMasks = ParseMaskList(instance, includeText);
    if (!HasError(instance)) dir->excludeMasks = ParseMaskList(instance, excludeText);
    // Stays invalid if a step before the opening failed, which tells the clean-up below that there
    // is nothing to close.
    HANDLE notification = INVALID_HANDLE_VALUE;
    if (!HasError(instance)) notification = OpenNotification(instance, dir, directory);
    if (!HasError(instance)) dir->journal = OpenJournal(instance, dir);
    if (!HasError(instance)) NoteRootIdentity(instance, dir);
    WalkCounts counts = {};
    WalkLists lists = {};
    DWORD start = GetTickCount();
    if (!HasError(instance)) dir->snapshot = TakeSnapshot(instance, dir, &counts, &lists);
    if (!HasError(instance)) IndexSnapshot(instance, dir);
    // Runs after a failure too: the lists then belong to dir, and FreeMonitoredDir frees them with
    // it.
    KeepWalkLists(dir, &lists);
    if (!HasError(instance)) WatchLinkedFolders(instance, dir, &lists.journals);
    FreeWalkLists(&lists);
    dir->walkTick = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    dir->walkMs = dir->walkTick - start;
    if (dir->journal && !NamesCanStandForWalk(&counts)) dir->journal->untrusted = 1;  // the first rescan walks
    dir->treeEntries = counts.listed;
    if (HasError(instance)) {
        if (notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(notification);
        FreeMonitoredDir(dir);
        return;
    }

    // No step from here on can fail, and the count is raised only after both arrays hold the new
    // entry.
    int slot = instance->dirCount;
    instance->dirs[slot] = dir;
    instance->notifyHandles[slot] = notification;
    instance->dirCount = slot + 1;
    instance->dirSetVersion++;
    SetIntegerResult(instance, 1);
}

// The notification handle is kept in the instance, not in the record, so callers close it
// themselves. The record's own block goes last, because freeing the entries still needs the block
// table inside it.
void FreeMonitoredDir(MonitoredDir *dir) {
    CloseLinkJournals(dir);
    if (dir->journal) CloseJournal(dir->journal);
    FreeIdleWalk(dir->idleWalk);
    FreeBlock(dir->anchors);
    FreeList(dir->links);
    FreeList(dir->unlisted);
    FreeList(dir->multiLinked);
    FreeList(dir->includeMasks);
    FreeList(dir->excludeMasks);
    FreeEntries(dir, dir->snapshot);  // the table of entry blocks goes with the last of them
    FreeBlock(dir);
}

void CloseAllDirectories(ExtenderInstance *instance) {
    for (int i = 0; i < instance->dirCount; i++) {
        if (instance->notifyHandles[i] != INVALID_HANDLE_VALUE) {
            FindCloseChangeNotification(instance->notifyHandles[i]);
            instance->notifyHandles[i] = INVALID_HANDLE_VALUE;
        }
        FreeMonitoredDir(instance->dirs[i]);
        instance->dirs[i] = nullptr;
    }
    instance->dirCount = 0;
    instance->dirSetVersion++;
    FreeList(instance->changeQueue);
    instance->changeQueue = nullptr;
    SetIntegerResult(instance, 1);
}

// The last place is returned without a comparison, so dir must already be in the table; with three
// directories only places 0 and 1 are compared.
int IndexOfDirectory(const ExtenderInstance *instance, const MonitoredDir *dir) {
    int i = 0;
    while (i < instance->dirCount - 1 && instance->dirs[i] != dir) i++;
    return i;
}

void KeepWalkLists(MonitoredDir *dir, WalkLists *lists) {
    FreeList(dir->links);
    FreeList(dir->unlisted);
    dir->links = lists->links;
    dir->unlisted = lists->unlisted;
    // The lists now belong to dir; clearing them here keeps the caller's FreeWalkLists from
    // freeing them a second time.
    lists->links = nullptr;
    lists->unlisted = nullptr;
}

void WatchDirectoryAgain(ExtenderInstance *instance, int index) {
    MonitoredDir *dir = instance->dirs[index];
    if (instance->notifyHandles[index] == INVALID_HANDLE_VALUE) {
        instance->notifyHandles[index] = OpenDirectoryNotification(instance, dir);
        dir->pollTick = GetTickCount();
    }
    if (!dir->journal && !dir->journalMissed) dir->journal = OpenJournal(instance, dir);
    if (HasError(instance)) return;
    NoteRootIdentity(instance, dir);
    // Cleared last: if opening the journal records an error, the directory still counts as gone
    // and the next rescan tries again, keeping a notification that was already opened.
    dir->rootGone = 0;
}

void StopWatchingDirectory(ExtenderInstance *instance, int index) {
    MonitoredDir *dir = instance->dirs[index];
    if (instance->notifyHandles[index] != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(instance->notifyHandles[index]);
        instance->notifyHandles[index] = INVALID_HANDLE_VALUE;
    }
    CloseDirectoryJournal(instance, index);
    DropIdleWalk(instance, dir);
    // The snapshot is left in place, so a folder that comes back is compared with what was stored
    // before it went.
    dir->rootGone = 1;
    dir->pollTick = GetTickCount();
}
