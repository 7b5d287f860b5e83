// Stored snapshots of the DLL's directories against the tests' own walks of the same trees: the walk, the
// mask matching and the name order here are the tests' own, so a fault in the product's cannot pass.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ExtenderInstance;
struct SnapshotEntry;

// One file of a snapshot, copied out of a list or found by a walk.
struct Entry {
    std::string name;
    uint64_t size, creationTime, lastWriteTime;
    bool operator<(const Entry &o) const;
    bool operator==(const Entry &o) const { return !(*this < o) && !(o < *this); }
};
using Snapshot = std::vector<Entry>;

Snapshot CopyList(const SnapshotEntry *list);

// The length of the name as the entry stores it: the whole name, or the mark of its folder and its own name.
unsigned StoredLength(const SnapshotEntry *entry);

// The instance of the DLL the host has loaded.
ExtenderInstance *DllInstance();

// A watched directory as a script opened it: the root as the DLL resolved it (ending in '\'), and the
// texts it was given.
struct WatchedTree {
    std::string root;
    int subdirs;
    std::string include, exclude;
};

// The files of the tree that the watch admits, in the order the system lists them (folders entered where
// they are listed, links followed), found by the test's own walk and matched by its own mask reading.
Snapshot WalkTree(const WatchedTree &watch);

// The name as the extender's documented case folding makes it: A-Z, 0xC0-0xD6 and 0xD8-0xDE plus 0x20;
// 0x8A, 0x8C and 0x9F to 0x9A, 0x9C and 0xFF.
std::string FoldedName(const std::string &name);

// -1, 0 or 1 as a orders before, equal to or after b in the extender's documented order: folded bytes
// compared as signed values.
int CompareFolded(const std::string &a, const std::string &b);

// Entries that are in one snapshot and not in the other, plus one for a stored list that is not in
// descending name order; the first of them is described in *first unless it already holds a text.
int CountDifferences(const Snapshot &stored, const Snapshot &walked, std::string *first);
