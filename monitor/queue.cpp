// The queue of pending changes: what rescans find, in the order found, until KovraWait reports it.
#include "monitor/queue.h"

#include <stddef.h>

#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/entries.h"

// Copies a snapshot entry's state and name into a heap record and links it at the tail of the
// instance's list. The tail is passed as a pointer to a link, so a run of appends can hand it on
// without walking the list again.
ChangeRecord **FindQueueEnd(ExtenderInstance *instance) {
    // An empty queue ends at the head field itself, so the first record needs no special case.
    ChangeRecord **end = &instance->changeQueue;
    while (*end) end = &(*end)->next;
    return end;
}

ChangeRecord **QueueChange(ExtenderInstance *instance, MonitoredDir *dir, const SnapshotEntry *entry,
                           int isNew, ChangeRecord **queueEnd) {
    if (HasError(instance)) return queueEnd;
    unsigned length = EntryNameLength(entry);
    // A 5-character name takes 6 bytes from the name's offset on, the last for its terminating
    // zero.
    ChangeRecord *record =
        static_cast<ChangeRecord *>(AllocBlock(instance, offsetof(ChangeRecord, name) + length + 1));
    if (HasError(instance)) return queueEnd;
    // FindQueueEnd stops at this null.
    record->next = nullptr;
    record->directory = dir;
    FileState state = EntryState(entry);
    record->size = state.size;
    record->creationTime = state.creationTime;
    record->lastWriteTime = state.lastWriteTime;
    record->isNew = static_cast<uint8_t>(isNew);
    CopyEntryName(record->name, entry);
    *queueEnd = record;
    return &record->next;
}
