// The first snapshot's sort: a list of entries laid out in memory in the order they were listed, sorted by
// name, with names of 14 letters over a, b and _ in random order (as a file system that lists folders in
// hash order delivers them), flat and below folders of such names, and in order already.
#include <windows.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "clock.h"

#include "monitor/entries.h"
#include "monitor/records.h"
#include "monitor/snapshot.h"
#include "monitor/sortnames.h"

namespace {

std::string Letters(std::mt19937 &random, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "ab_"[random() % 3];
    return text;
}

// Names of the first snapshot as a walk lists them: folder by folder, each folder's files in random order.
std::vector<std::string> ListedNames(unsigned files, unsigned perFolder, bool sorted) {
    std::mt19937 random(11);
    std::vector<std::string> names;
    std::string folder;
    for (unsigned i = 0; i < files; i++) {
        if (perFolder && i % perFolder == 0) folder = Letters(random, 14) + "\\";
        names.push_back(folder + Letters(random, 14) + ".txt");
    }
    if (sorted) std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return a > b; });
    return names;
}

// The entries side by side in one block, linked in listing order, as a walk carves them.
SnapshotEntry *LayOut(const std::vector<std::string> &names, std::vector<char> &memory) {
    size_t bytes = 0;
    const FileState state = {0, 0, 0};
    for (const std::string &n : names) bytes += (EntryBytes(static_cast<unsigned>(n.size()), state) + 3) & ~size_t(3);
    memory.assign(bytes, 0);
    SnapshotEntry *head = nullptr, **end = &head;
    size_t at = 0;
    for (const std::string &n : names) {
        SnapshotEntry *e = reinterpret_cast<SnapshotEntry *>(memory.data() + at);
        PackEntryState(e, PlaceWholeName(e, n.c_str(), static_cast<unsigned>(n.size())), state);
        e->next = nullptr;
        *end = e;
        end = &e->next;
        at += (EntryBytes(static_cast<unsigned>(n.size()), state) + 3) & ~size_t(3);
    }
    return head;
}

// The best of three sorts of the same list, laid out anew each time.
template <class Sort> double SortSeconds(const std::vector<std::string> &names, Sort sort) {
    std::vector<char> memory;
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        SnapshotEntry *list = LayOut(names, memory);
        double start = Now();
        list = sort(list);
        best = std::min(best, Now() - start);
        if (!list && !names.empty()) printf("nothing sorted\n");
    }
    return best;
}

}  // namespace

int main() {
    struct Case {
        const char *label;
        unsigned files, perFolder;
        bool sorted;
    } cases[] = {
        {"100k flat, random order", 100000, 0, false},
        {"100k in folders of 1,000", 100000, 1000, false},
        {"300k flat, random order", 300000, 0, false},
        {"300k in folders of 1,000", 300000, 1000, false},
        {"1M flat, random order", 1000000, 0, false},
        {"1M in folders of 1,000", 1000000, 1000, false},
        {"1M flat, in order", 1000000, 0, true},
    };
    printf("%-28s %12s %12s %8s\n", "list of names", "list sort ms", "snapshot ms", "ratio");
    for (const Case &c : cases) {
        std::vector<std::string> names = ListedNames(c.files, c.perFolder, c.sorted);
        double list = SortSeconds(names, [](SnapshotEntry *l) { return SortByName(l); });
        double snapshot = SortSeconds(names, [](SnapshotEntry *l) { return SortSnapshot(l); });
        printf("%-28s %12.1f %12.1f %8.2f\n", c.label, list * 1000, snapshot * 1000, snapshot / list);
    }
    printf("list sort: the natural merge sort of the linked list; snapshot: the sort a first snapshot uses.\n");
    return 0;
}
