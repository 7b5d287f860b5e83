// Snapshot, rescan and queueing cost against a bare directory enumeration of the same directories.
#include <windows.h>

#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clock.h"

#include "common/heap.h"
#include "interface/instance.h"
#include "monitor/changes.h"
#include "monitor/dirset.h"
#include "monitor/snapshot.h"

namespace {

size_t BareEnumeration(const std::string &directory) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    size_t count = 0;
    if (search == INVALID_HANDLE_VALUE) return 0;
    do count++;
    while (FindNextFileA(search, &data));
    FindClose(search);
    return count;
}

MonitoredDir *MakeDir(const std::string &directory) {
    std::string root = directory + "\\";
    // Zeroed: no journal, so that every rescan measured here walks the whole directory.
    MonitoredDir *dir = static_cast<MonitoredDir *>(
        GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, offsetof(MonitoredDir, rootPath) + root.size() + 1));
    dir->includeSubdirs = 0;
    dir->changed = 0;
    dir->includeMasks = dir->excludeMasks = nullptr;
    dir->snapshot = nullptr;
    dir->rootLength = static_cast<uint32_t>(root.size());
    dir->notifyLength = static_cast<uint32_t>(directory.size());
    std::copy(root.begin(), root.end(), dir->rootPath);
    dir->rootPath[root.size()] = 0;
    return dir;
}

size_t ListLength(const SnapshotEntry *entry) {
    size_t n = 0;
    for (; entry; entry = entry->next) n++;
    return n;
}

size_t QueueLength(const ExtenderInstance *instance) {
    size_t n = 0;
    for (const ChangeRecord *r = instance->changeQueue; r; r = r->next) n++;
    return n;
}

// The file with the lowest name is touched: the merge must walk the whole list to reach it.
void TouchOneFile(const std::string &directory) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    std::string name;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) name = data.cFileName;
    } while (FindNextFileA(search, &data));
    FindClose(search);
    HANDLE file = CreateFileA((directory + "\\" + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
}

// The best time of a rescan after prepare; *records is what the last one queued. Each run starts
// and ends with no stored snapshot and an empty queue.
template <class Prepare>
double BestRescan(ExtenderInstance *instance, MonitoredDir *dir, int runs, size_t *records, Prepare prepare) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        prepare();
        double start = Now();
        RescanDirectory(instance, dir);
        best = std::min(best, Now() - start);
        *records = QueueLength(instance);
        FreeList(instance->changeQueue);
        instance->changeQueue = nullptr;
        FreeEntries(dir, dir->snapshot);
        dir->snapshot = nullptr;
    }
    return best;
}

// The rescans measured here are those of the instance's one directory, without a notification.
void Measure(ExtenderInstance *instance, const std::string &directory, int runs) {
    MonitoredDir *dir = MakeDir(directory);
    instance->dirs[0] = dir;
    instance->notifyHandles[0] = INVALID_HANDLE_VALUE;
    instance->dirCount = 1;
    size_t files = BareEnumeration(directory);  // also warms the caches for both sides
    double bare = BestSeconds(runs, [&] { BareEnumeration(directory); });

    size_t entries = 0;
    double snapshot = BestSeconds(runs, [&] {
        SnapshotEntry *list = TakeSnapshot(instance, dir);
        entries = ListLength(list);
        FreeEntries(dir, list);
    });

    // Rescan after one change: stored snapshot in place, one file with a new last-write time.
    size_t rescanRecords = 0;
    double rescan = BestRescan(instance, dir, runs, &rescanRecords, [&] {
        dir->snapshot = TakeSnapshot(instance, dir);
        TouchOneFile(directory);
    });
    // Every file new: the rescan queues one record per file.
    size_t queued = 0;
    double queueAll = BestRescan(instance, dir, runs, &queued, [] {});

    // Queueing alone: one record per snapshot entry, appended behind the tail found once.
    SnapshotEntry *list = TakeSnapshot(instance, dir);
    double queueing = BestSeconds(runs, [&] {
        ChangeRecord **end = FindQueueEnd(instance);
        for (SnapshotEntry *entry = list; entry; entry = entry->next) end = QueueChange(instance, dir, entry, 1, end);
        FreeList(instance->changeQueue);
        instance->changeQueue = nullptr;
    });
    FreeEntries(dir, list);

    printf("%-40s files %7zu  enumerate %8.2f ms  snapshot %8.2f ms (x%.2f, %zu entries)\n", directory.c_str(), files,
           bare * 1e3, snapshot * 1e3, snapshot / bare, entries);
    printf("%-40s rescan after one change %8.2f ms (x%.2f of enumerate, %zu record)\n", "", rescan * 1e3,
           rescan / bare, rescanRecords);
    printf("%-40s rescan queueing all     %8.2f ms (x%.2f of snapshot, %zu records)\n", "", queueAll * 1e3,
           queueAll / snapshot, queued);
    printf("%-40s queueing alone          %8.2f ms (%.1f ns per record, freeing included)\n", "", queueing * 1e3,
           queueing * 1e9 / std::max<size_t>(entries, 1));
    instance->dirCount = 0;
    instance->dirs[0] = nullptr;
    GlobalFree(dir);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_snapshot directory...\n");
        return 2;
    }
    // Zeroed: no directory in its table until Measure puts one there.
    ExtenderInstance *instance =
        static_cast<ExtenderInstance *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(ExtenderInstance)));
    instance->resultKind = kResultNone;
    instance->changeQueue = nullptr;
    for (int i = 1; i < argc; i++) Measure(instance, argv[i], 5);
    GlobalFree(instance);
    return 0;
}
