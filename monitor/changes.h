// Change detection: rescanning a directory against its stored snapshot, and queueing what changed.
#pragma once

// A rescan's changes go to the queue, whose functions come with this header.
#include "monitor/queue.h"
#include "monitor/records.h"

struct ExtenderInstance;

// Takes a fresh snapshot, queues a record for each new file and each file whose last-write time
// changed, and stores the fresh snapshot. If the snapshot fails, nothing is queued or stored.
void RescanDirectory(ExtenderInstance *instance, MonitoredDir *dir);

// Takes what the directory's journal and its link journals have received so far into its names. False when
// the journal's read failed: the journal is then closed for good.
bool TakeJournalRecords(ExtenderInstance *instance, int index);

// One step of a merge where the fresh entry is a new name (order < 0) or the old entry's name
// (order 0): queues the record a rescan gives for it, and frees and passes the old entry it replaces.
// Returns the new end of the queue.
ChangeRecord **TakeFreshEntry(ExtenderInstance *instance, MonitoredDir *dir, SnapshotEntry **old,
                              const SnapshotEntry *fresh, int order, ChangeRecord **queueEnd);
