// Stored snapshots of the DLL's directories against the tests' own walks of the same trees.
#include "snapshot_check.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "burst_check.h"
#include "host.h"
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

namespace {

uint64_t Join(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

void WalkFolder(const WatchedTree &watch, const std::string &relative, Snapshot *out) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((watch.root + relative + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (watch.subdirs) WalkFolder(watch, relative + name + "\\", out);
        } else if (AdmittedByMasks(name, watch.include, watch.exclude)) {
            out->push_back(Entry{relative + name, Join(data.nFileSizeHigh, data.nFileSizeLow),
                                 Join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                                 Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)});
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
}

unsigned char FoldedByte(unsigned char c) {
    if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    if (c == 0x8A) return 0x9A;
    if (c == 0x8C) return 0x9C;
    if (c == 0x9F) return 0xFF;
    return c;
}

}  // namespace

Snapshot WalkTree(const WatchedTree &watch) {
    Snapshot found;
    WalkFolder(watch, "", &found);
    return found;
}

std::string FoldedName(const std::string &name) {
    std::string folded = name;
    for (char &c : folded) c = static_cast<char>(FoldedByte(static_cast<unsigned char>(c)));
    return folded;
}

int CompareFolded(const std::string &a, const std::string &b) {
    std::string x = FoldedName(a), y = FoldedName(b);
    for (size_t i = 0;; i++) {
        signed char p = i < x.size() ? static_cast<signed char>(x[i]) : 0;
        signed char q = i < y.size() ? static_cast<signed char>(y[i]) : 0;
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
}

int CountDifferences(const Snapshot &stored, const Snapshot &walked, std::string *first) {
    std::multiset<Entry> a(stored.begin(), stored.end()), b(walked.begin(), walked.end());
    std::vector<Entry> onlyStored, onlyWalked;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyStored));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyWalked));
    int count = static_cast<int>(onlyStored.size() + onlyWalked.size());
    if (first->empty() && !onlyStored.empty()) *first = "stored only: " + onlyStored[0].name;
    if (first->empty() && !onlyWalked.empty()) *first = "on disk only: " + onlyWalked[0].name;
    for (size_t i = 1; i < stored.size(); i++) {
        if (CompareFolded(stored[i - 1].name, stored[i].name) >= 0) continue;
        count++;
        if (first->empty()) *first = "stored snapshot out of order at " + stored[i].name;
        break;
    }
    return count;
}
