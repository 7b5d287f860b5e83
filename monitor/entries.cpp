// The packed name and state of a snapshot entry. Behind the name's terminator lie the last-write time in eight bytes,
// low byte first; then the creation time's distance from it and the size, each a number of seven-bit groups,
// low group first, the top bit set on every byte but its last (the distance zigzagged: its sign in the lowest
// bit). Equal times and a size under 128 take one byte each; a file copied years after its last write, or of
// gigabytes, takes eight or five: most files take 10 to 20 bytes, against 24 in fixed fields.
#include "monitor/entries.h"

#include <stddef.h>

#include "common/text.h"

static unsigned GroupCount(uint64_t value) {
    unsigned count = 1;
    for (; value >= 0x80; value >>= 7) count++;
    return count;
}

static unsigned char *PutGroups(unsigned char *at, uint64_t value) {
    for (; value >= 0x80; value >>= 7) *at++ = static_cast<unsigned char>(value | 0x80);
    *at++ = static_cast<unsigned char>(value);
    return at;
}

static const unsigned char *GetGroups(const unsigned char *at, uint64_t *value) {
    uint64_t result = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char byte = *at++;
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    *value = result;
    return at;
}

// A difference of two times folded into a number without sign, its sign in the lowest bit: a small
// difference either way takes few groups.
static uint64_t Zigzag(uint64_t difference) { return difference << 1 ^ (0 - (difference >> 63)); }
static uint64_t Unzigzag(uint64_t value) { return value >> 1 ^ (0 - (value & 1)); }

static uint64_t Distance(const FileState &state) { return Zigzag(state.creationTime - state.lastWriteTime); }

static bool HoldsMark(const SnapshotEntry *entry) { return entry->stored[0] == 0; }

static const FolderRecord *RecordOf(const SnapshotEntry *entry) {
    const unsigned char *mark = reinterpret_cast<const unsigned char *>(entry->stored);
    unsigned steps = mark[1] | static_cast<unsigned>(mark[2]) << 8;
    return reinterpret_cast<const FolderRecord *>(reinterpret_cast<const char *>(entry) - 4 * steps);
}

NameParts EntryName(const SnapshotEntry *entry) {
    if (!HoldsMark(entry)) return WholeName(entry->stored);
    const FolderRecord *record = RecordOf(entry);
    return NameParts{record->path, record->length, entry->stored + kFolderMarkBytes};
}

unsigned EntryNameLength(const SnapshotEntry *entry) {
    NameParts name = EntryName(entry);
    return name.folderLength + TextLength(name.rest);
}

char *CopyEntryName(char *to, const SnapshotEntry *entry) {
    NameParts name = EntryName(entry);
    CopyBytes(to, name.folder, name.folderLength);
    return CopyText(to + name.folderLength, name.rest);
}

const char *EntryPath(const SnapshotEntry *entry, char *buffer) {
    if (!HoldsMark(entry)) return entry->stored;
    CopyEntryName(buffer, entry);
    return buffer;
}

static const unsigned char *StateOf(const SnapshotEntry *entry) {
    const char *name = HoldsMark(entry) ? entry->stored + kFolderMarkBytes : entry->stored;
    return reinterpret_cast<const unsigned char *>(name) + TextLength(name) + 1;
}

unsigned EntryBytes(unsigned storedLength, const FileState &state) {
    unsigned stateBytes = 8 + GroupCount(Distance(state)) + GroupCount(state.size);
    return offsetof(SnapshotEntry, stored) + storedLength + 1 + stateBytes;
}

unsigned PlaceWholeName(SnapshotEntry *entry, const char *name, unsigned length) {
    CopyBytes(entry->stored, name, length);
    entry->stored[length] = 0;
    return length;
}

unsigned PlaceOwnName(SnapshotEntry *entry, const FolderRecord *record, const char *own, unsigned ownLength) {
    const char *from = reinterpret_cast<const char *>(record);
    unsigned steps = static_cast<unsigned>(reinterpret_cast<const char *>(entry) - from) / 4;
    entry->stored[0] = 0;
    entry->stored[1] = static_cast<char>(steps);
    entry->stored[2] = static_cast<char>(steps >> 8);
    CopyBytes(entry->stored + kFolderMarkBytes, own, ownLength);
    entry->stored[kFolderMarkBytes + ownLength] = 0;
    return kFolderMarkBytes + ownLength;
}

void PackEntryState(SnapshotEntry *entry, unsigned storedLength, const FileState &state) {
    unsigned char *at = reinterpret_cast<unsigned char *>(entry->stored) + storedLength + 1;
    for (unsigned i = 0; i < 8; i++) *at++ = static_cast<unsigned char>(state.lastWriteTime >> (8 * i));
    at = PutGroups(at, Distance(state));
    PutGroups(at, state.size);
}

static uint64_t ReadTime(const unsigned char *at) {
    uint64_t time = 0;
    for (unsigned i = 0; i < 8; i++) time |= static_cast<uint64_t>(at[i]) << (8 * i);
    return time;
}

FileState EntryState(const SnapshotEntry *entry) {
    const unsigned char *at = StateOf(entry);
    FileState state;
    state.lastWriteTime = ReadTime(at);
    uint64_t distance;
    at = GetGroups(at + 8, &distance);
    state.creationTime = state.lastWriteTime + Unzigzag(distance);
    GetGroups(at, &state.size);
    return state;
}

uint64_t EntryLastWriteTime(const SnapshotEntry *entry) { return ReadTime(StateOf(entry)); }

bool SameFileState(const SnapshotEntry *a, const SnapshotEntry *b) {
    FileState x = EntryState(a), y = EntryState(b);
    return x.size == y.size && x.lastWriteTime == y.lastWriteTime && x.creationTime == y.creationTime;
}
