// A snapshot entry's name and file state, packed: what a stored file takes is mostly its name.
#pragma once

#include "monitor/masks.h"
#include "monitor/records.h"

// An entry holds its whole relative name, or a mark and its own name. The mark is a zero byte (no file's name
// is empty) and two bytes that count the four-byte steps back to its folder's record.
constexpr unsigned kFolderMarkBytes = 3;

// Bytes an entry takes whose stored name (the whole name, or the mark and the entry's own name) has this
// length, with this state (not rounded up).
unsigned EntryBytes(unsigned storedLength, const FileState &state);

// Writes the whole name, or the mark of the record and the entry's own name; returns the stored length.
unsigned PlaceWholeName(SnapshotEntry *entry, const char *name, unsigned length);
unsigned PlaceOwnName(SnapshotEntry *entry, const FolderRecord *record, const char *own, unsigned ownLength);

// Writes the state behind the entry's stored name, which is already in place and of this length.
void PackEntryState(SnapshotEntry *entry, unsigned storedLength, const FileState &state);

// The entry's relative name in its two parts.
NameParts EntryName(const SnapshotEntry *entry);

unsigned EntryNameLength(const SnapshotEntry *entry);

// The whole relative name: the entry's own bytes when it holds it whole, else put together in buffer, which
// holds kPathBufferSize bytes.
const char *EntryPath(const SnapshotEntry *entry, char *buffer);

// Copies the whole relative name with its terminator; returns the address of the terminator written.
char *CopyEntryName(char *to, const SnapshotEntry *entry);

// CompareNames of two entries' names, and of an entry's name and a name.
inline int CompareEntries(const SnapshotEntry *a, const SnapshotEntry *b) {
    return CompareParts(EntryName(a), EntryName(b));
}
inline int CompareEntryTo(const SnapshotEntry *entry, const char *name) {
    return CompareParts(EntryName(entry), WholeName(name));
}

// Whether the entry's name holds exactly these bytes.
inline bool EntryHasName(const SnapshotEntry *entry, const char *name) {
    return SameParts(EntryName(entry), WholeName(name));
}

// The size and times stored with the entry.
FileState EntryState(const SnapshotEntry *entry);

// The last-write time alone, read without the rest.
uint64_t EntryLastWriteTime(const SnapshotEntry *entry);

// Whether two entries hold the same size and times.
bool SameFileState(const SnapshotEntry *a, const SnapshotEntry *b);
