// Directory snapshots: the sorted list of a monitored tree's files with their sizes and times.
#include "monitor/snapshot.h"

#include <stddef.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/masks.h"

static uint64_t Join64(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

static bool IsDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool IsAcceptedFile(const SnapshotWalk *walk, const char *fileName) {
    if (walk->includeMasks && !MatchMaskList(fileName, walk->includeMasks)) return false;
    return !(walk->excludeMasks && MatchMaskList(fileName, walk->excludeMasks));
}

// Whether a name of this length, plus the bytes that must follow it, fits behind position.
static bool FitsPathBuffer(const SnapshotWalk *walk, const char *position, unsigned length, unsigned following) {
    return static_cast<unsigned>(position - walk->path) + length + following <= kPathBufferSize;
}

void InsertSnapshotEntry(SnapshotWalk *walk) {
    SnapshotEntry *entry = static_cast<SnapshotEntry *>(
        AllocBlock(walk->instance, offsetof(SnapshotEntry, name) + walk->relativeLength + 1));
    if (HasError(walk->instance)) return;
    CopyText(entry->name, walk->relativeStart);
    const WIN32_FIND_DATAA *data = walk->findData;
    entry->size = Join64(data->nFileSizeHigh, data->nFileSizeLow);
    entry->creationTime = Join64(data->ftCreationTime.dwHighDateTime, data->ftCreationTime.dwLowDateTime);
    entry->lastWriteTime = Join64(data->ftLastWriteTime.dwHighDateTime, data->ftLastWriteTime.dwLowDateTime);
    entry->next = nullptr;
    *walk->listEnd = entry;
    walk->listEnd = &entry->next;
}

// Adds the folder link whose relative name stands at relativeStart to the walk's links.
static void NoteLink(SnapshotWalk *walk, unsigned length) {
    LinkNode *link = static_cast<LinkNode *>(AllocBlock(walk->instance, offsetof(LinkNode, name) + length + 1));
    if (HasError(walk->instance)) return;
    CopyBytes(link->name, walk->relativeStart, length);
    link->name[length] = 0;
    link->next = *walk->links;
    *walk->links = link;
}

// A subdirectory needs room for its name, a backslash, a star and a terminator; a file for its name
// and a terminator. Entries that do not fit are skipped, which also ends a link loop.
static void VisitEntry(SnapshotWalk *walk, char *position) {
    const WIN32_FIND_DATAA *data = walk->findData;
    const char *name = data->cFileName;
    if (IsDotOrDotDot(name)) return;
    walk->counts.listed++;
    unsigned length = TextLength(name);
    if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!walk->includeSubdirs || !FitsPathBuffer(walk, position, length, 3)) return;
        bool isLink = (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        char *end = CopyText(position, name);
        if (isLink) {
            walk->counts.links++;
            if (walk->links && walk->linkDepth == 0) NoteLink(walk, static_cast<unsigned>(end - walk->relativeStart));
            if (HasError(walk->instance)) return;
            walk->linkDepth++;
        }
        *end++ = '\\';
        WalkDirectory(walk, end);
        if (isLink) walk->linkDepth--;
        return;
    }
    if (!IsAcceptedFile(walk, name) || !FitsPathBuffer(walk, position, length, 1)) return;
    char *end = CopyText(position, name);
    walk->relativeLength = static_cast<unsigned>(end - walk->relativeStart);
    InsertSnapshotEntry(walk);
}

// A search that ends because the folder has gone, has nothing more, or lies beyond the longest path
// the system looks up lists all there is; any other error leaves part of the tree unread.
static void NoteSearchEnd(SnapshotWalk *walk) {
    DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_FILENAME_EXCED_RANGE)
        walk->counts.unread = 1;
}

void WalkDirectory(SnapshotWalk *walk, char *position) {
    if (walk->abandoned) return;
    if (walk->pause && !PauseBetweenFolders(walk)) {
        walk->abandoned = 1;
        return;
    }
    bool isRoot = position == walk->relativeStart;
    if (position[-1] != '\\') *position++ = '\\';
    position[0] = '*';
    position[1] = 0;
    HANDLE search = FindFirstFileA(walk->path, walk->findData);
    if (search == INVALID_HANDLE_VALUE) {
        if (isRoot) walk->counts.rootUnread = 1;
        NoteSearchEnd(walk);
        return;
    }
    for (;;) {
        VisitEntry(walk, position);
        if (HasError(walk->instance) || walk->abandoned) break;
        if (!FindNextFileA(search, walk->findData)) {
            NoteSearchEnd(walk);
            break;
        }
    }
    FindClose(search);
}

// Whether a belongs before b in a snapshot: it compares greater.
static bool OrdersBefore(const SnapshotEntry *a, const SnapshotEntry *b) {
    return CompareNames(a->name, b->name) > 0;
}

// Merges two sorted runs; on equal names the left run's entry comes first, which keeps the sort stable.
static SnapshotEntry *MergeRuns(SnapshotEntry *left, SnapshotEntry *right) {
    SnapshotEntry *head = nullptr;
    SnapshotEntry **end = &head;
    while (left && right) {
        SnapshotEntry **from = OrdersBefore(right, left) ? &right : &left;
        *end = *from;
        end = &(*from)->next;
        *from = (*from)->next;
    }
    *end = left ? left : right;
    return head;
}

// Bottom-up merge sort: runs[i] holds a sorted run of 2^i entries (or none), like a binary counter.
SnapshotEntry *SortSnapshot(SnapshotEntry *list) {
    SnapshotEntry *runs[32] = {};
    int used = 0;
    while (list) {
        SnapshotEntry *run = list;
        list = list->next;
        run->next = nullptr;
        int i = 0;
        for (; i < used && runs[i]; i++) {
            run = MergeRuns(runs[i], run);  // runs[i] holds entries found earlier
            runs[i] = nullptr;
        }
        if (i == used) used++;
        runs[i] = run;
    }
    SnapshotEntry *sorted = nullptr;
    for (int i = 0; i < used; i++)
        if (runs[i]) sorted = sorted ? MergeRuns(runs[i], sorted) : runs[i];
    return sorted;
}

void StartSnapshotWalk(SnapshotWalk *walk, ExtenderInstance *instance, const MonitoredDir *dir) {
    walk->instance = instance;
    walk->path = instance->pathBuffer;
    walk->findData = &instance->findData;
    walk->includeSubdirs = dir->includeSubdirs;
    walk->includeMasks = dir->includeMasks;
    walk->excludeMasks = dir->excludeMasks;
    walk->list = nullptr;
    walk->listEnd = &walk->list;
    walk->counts.listed = 0;
    walk->counts.unread = 0;
    walk->counts.links = 0;
    walk->counts.rootUnread = 0;
    walk->links = nullptr;
    walk->linkDepth = 0;
    walk->pause = nullptr;
    walk->abandoned = 0;
    CopyText(walk->path, dir->rootPath);
    walk->relativeStart = walk->path + dir->rootLength;
    walk->relativeLength = 0;
}

SnapshotEntry *TakeSnapshot(ExtenderInstance *instance, const MonitoredDir *dir, WalkCounts *counts, LinkNode **links) {
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir);
    LinkNode *found = nullptr;
    if (links) walk.links = &found;
    WalkDirectory(&walk, walk.relativeStart);
    if (counts) *counts = walk.counts;
    if (HasError(instance)) {
        FreeList(walk.list);
        FreeList(found);
        return nullptr;
    }
    if (links) *links = found;
    return SortSnapshot(walk.list);
}
