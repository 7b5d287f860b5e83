// Change detection: rescanning a directory against its stored snapshot and the queue of pending changes.
#include "monitor/changes.h"

#include <stddef.h>

#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/masks.h"
#include "monitor/snapshot.h"

ChangeRecord **FindQueueEnd(ExtenderInstance *instance) {
    ChangeRecord **end = &instance->changeQueue;
    while (*end) end = &(*end)->next;
    return end;
}

ChangeRecord **QueueChange(ExtenderInstance *instance, MonitoredDir *dir, const SnapshotEntry *entry,
                           int isNew, ChangeRecord **queueEnd) {
    if (HasError(instance)) return queueEnd;
    unsigned length = TextLength(entry->name);
    ChangeRecord *record =
        static_cast<ChangeRecord *>(AllocBlock(instance, offsetof(ChangeRecord, name) + length + 1));
    if (HasError(instance)) return queueEnd;
    record->next = nullptr;
    record->directory = dir;
    record->size = entry->size;
    record->creationTime = entry->creationTime;
    record->lastWriteTime = entry->lastWriteTime;
    record->isNew = static_cast<uint8_t>(isNew);
    CopyText(record->name, entry->name);
    *queueEnd = record;
    return &record->next;
}

// One merge pass over the old and the fresh list, both in descending name order. Fresh entries are
// relinked into the new stored list; old ones are freed.
void RescanDirectory(ExtenderInstance *instance, MonitoredDir *dir) {
    SnapshotEntry *old = dir->snapshot;
    SnapshotEntry *fresh = TakeSnapshot(instance, dir);
    if (HasError(instance)) return;

    ChangeRecord **queueEnd = FindQueueEnd(instance);
    SnapshotEntry *kept = nullptr;
    SnapshotEntry **keptEnd = &kept;
    while (old || fresh) {
        int order = !fresh ? 1 : !old ? -1 : CompareNames(old->name, fresh->name);
        if (order > 0) {  // the old file has gone
            SnapshotEntry *gone = old;
            old = old->next;
            FreeBlock(gone);
            continue;
        }
        if (order < 0) {
            queueEnd = QueueChange(instance, dir, fresh, 1, queueEnd);
        } else {
            if (old->lastWriteTime != fresh->lastWriteTime) queueEnd = QueueChange(instance, dir, fresh, 0, queueEnd);
            SnapshotEntry *matched = old;
            old = old->next;
            FreeBlock(matched);
        }
        *keptEnd = fresh;
        keptEnd = &fresh->next;
        fresh = fresh->next;
    }
    *keptEnd = nullptr;
    dir->snapshot = kept;
}
