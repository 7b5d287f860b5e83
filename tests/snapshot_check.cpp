// Stored snapshots of the DLL's directories against fresh walks of the same trees.
#include "snapshot_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "common/heap.h"
#include "host.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/snapshot.h"

bool Entry::operator<(const Entry &o) const {
    return std::tie(name, size, creationTime, lastWriteTime) < std::tie(o.name, o.size, o.creationTime, o.lastWriteTime);
}

Snapshot CopyList(const SnapshotEntry *list) {
    Snapshot copy;
    for (; list; list = list->next) copy.push_back(Entry{list->name, list->size, list->creationTime, list->lastWriteTime});
    return copy;
}

ExtenderInstance *DllInstance() { return static_cast<ExtenderInstance *>(HostInstance()); }

Snapshot FullSnapshot(const MonitoredDir *dir) {
    static ExtenderInstance scratch;
    scratch.resultKind = kResultNone;
    scratch.changeQueue = nullptr;
    SnapshotEntry *list = TakeSnapshot(&scratch, dir);
    EXPECT_NE(kResultError, scratch.resultKind) << "the test's own walk failed";
    Snapshot copy = CopyList(list);
    FreeList(list);
    return copy;
}

int CountDifferences(const Snapshot &stored, const Snapshot &full, std::string *first) {
    std::multiset<Entry> a(stored.begin(), stored.end()), b(full.begin(), full.end());
    std::vector<Entry> onlyStored, onlyFull;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyStored));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyFull));
    int count = static_cast<int>(onlyStored.size() + onlyFull.size());
    if (first->empty() && !onlyStored.empty()) *first = "stored only: " + onlyStored[0].name;
    if (first->empty() && !onlyFull.empty()) *first = "full rescan only: " + onlyFull[0].name;
    if (count == 0 && stored != full) {
        count = 1;
        if (first->empty()) *first = "stored snapshot out of order";
    }
    return count;
}
