// Stored snapshots of the DLL's directories against fresh walks of the same trees.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ExtenderInstance;
struct MonitoredDir;
struct SnapshotEntry;

// One file of a snapshot, copied out of a list.
struct Entry {
    std::string name;
    uint64_t size, creationTime, lastWriteTime;
    bool operator<(const Entry &o) const;
    bool operator==(const Entry &o) const { return !(*this < o) && !(o < *this); }
};
using Snapshot = std::vector<Entry>;

Snapshot CopyList(const SnapshotEntry *list);

// The instance of the DLL the host has loaded.
ExtenderInstance *DllInstance();

// What a full rescan of the DLL's directory finds now: the product's own walk, run in this process on a
// scratch instance with the directory's settings.
Snapshot FullSnapshot(const MonitoredDir *dir);

// Entries that are in one snapshot and not in the other, plus one for a stored list out of order; the
// first of them is described in *first unless it already holds a text.
int CountDifferences(const Snapshot &stored, const Snapshot &full, std::string *first);
