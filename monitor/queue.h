// The queue of pending changes: what rescans find, in the order found, until KovraWait reports it.
#pragma once

#include "monitor/records.h"

struct ExtenderInstance;

// The link at the end of the change queue, where the next record goes.
ChangeRecord **FindQueueEnd(ExtenderInstance *instance);

// Appends a record for entry at queueEnd and returns the new end; on an earlier or a new error
// queues nothing and returns queueEnd.
ChangeRecord **QueueChange(ExtenderInstance *instance, MonitoredDir *dir, const SnapshotEntry *entry,
                           int isNew, ChangeRecord **queueEnd);
