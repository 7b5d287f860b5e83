// A snapshot entry's file state, packed behind its name: what a stored file takes is mostly its name.
#pragma once

#include "monitor/records.h"

// Bytes an entry of a name of this length and this state takes (not rounded up).
unsigned EntryBytes(unsigned nameLength, const FileState &state);

// Writes the state behind the entry's name, which is already in place and of this length.
void PackEntryState(SnapshotEntry *entry, unsigned nameLength, const FileState &state);

// The size and times stored with the entry.
FileState EntryState(const SnapshotEntry *entry);

// The last-write time alone, read without the rest.
uint64_t EntryLastWriteTime(const SnapshotEntry *entry);

// Whether two entries hold the same size and times.
bool SameFileState(const SnapshotEntry *a, const SnapshotEntry *b);
