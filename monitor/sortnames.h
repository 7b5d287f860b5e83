// A stable sort of singly linked lists by descending CompareNames, for any record that begins with its
// link and holds its name in a field called name, and for snapshot entries.
#pragma once

#include "monitor/entries.h"
#include "monitor/masks.h"

// Whether a belongs before b: it compares greater.
template <typename Node> bool OrdersBefore(const Node *a, const Node *b) { return CompareNames(a->name, b->name) > 0; }
inline bool OrdersBefore(const SnapshotEntry *a, const SnapshotEntry *b) { return CompareEntries(a, b) > 0; }

// Merges two sorted runs; on equal names the left run's node comes first, which keeps the sort stable.
template <typename Node> Node *MergeRuns(Node *left, Node *right) {
    Node *head = nullptr;
    Node **end = &head;
    while (left && right) {
        Node **from = OrdersBefore(right, left) ? &right : &left;
        *end = *from;
        end = &(*from)->next;
        *from = (*from)->next;
    }
    *end = left ? left : right;
    return head;
}

// Takes the longest run at the head of the list that is in order already: descending, or strictly ascending
// (reversed here; strictly, so that equal names keep their order). A file system that lists a folder sorted,
// in any collation near the extender's, delivers long runs, which makes the sort cost little more than a pass.
template <typename Node> Node *TakeRun(Node **list) {
    Node *head = *list;
    if (!head->next || !OrdersBefore(head->next, head)) {
        Node *last = head;
        while (last->next && !OrdersBefore(last->next, last)) last = last->next;
        *list = last->next;
        last->next = nullptr;
        return head;
    }
    Node *reversed = nullptr;
    Node *at = head;
    do {
        Node *following = at->next;
        at->next = reversed;
        reversed = at;
        at = following;
    } while (at && OrdersBefore(at, reversed));
    *list = at;
    return reversed;
}

// Natural merge sort: runs[i] holds a run merged from about 2^i runs found in the list (or none), like a
// binary counter; a run found earlier is always the left one of a merge, which keeps the sort stable.
template <typename Node> Node *SortByName(Node *list) {
    Node *runs[32] = {};
    int used = 0;
    while (list) {
        Node *run = TakeRun(&list);
        int i = 0;
        for (; i < used && runs[i]; i++) {
            run = MergeRuns(runs[i], run);  // runs[i] holds nodes found earlier
            runs[i] = nullptr;
        }
        if (i == used) used++;
        runs[i] = run;
    }
    Node *sorted = nullptr;
    for (int i = 0; i < used; i++)
        if (runs[i]) sorted = sorted ? MergeRuns(runs[i], sorted) : runs[i];
    return sorted;
}
