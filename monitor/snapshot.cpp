// Directory snapshots: the sorted list of a monitored tree's files with their sizes and times.
#include "monitor/snapshot.h"

#include <stddef.h>

#include "common/casetable.h"
#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/masks.h"
#include "monitor/names.h"
#include "monitor/pump.h"
#include "monitor/roots.h"
#include "monitor/sortnames.h"

static uint64_t Join64(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

static bool IsDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool IsAcceptedFile(const SnapshotWalk *walk, const char *fileName) {
    if (walk->includeMasks && !MatchMaskList(fileName, walk->includeMasks)) return false;
    return !(walk->excludeMasks && MatchMaskList(fileName, walk->excludeMasks));
}

// Whether a name of this length, plus the bytes that must follow it, fits behind position in both paths.
static bool FitsPathBuffer(const SnapshotWalk *walk, const char *position, unsigned length, const WCHAR *widePosition,
                           unsigned wideLength, unsigned following) {
    return static_cast<unsigned>(position - walk->path) + length + following <= kPathBufferSize &&
           static_cast<unsigned>(widePosition - walk->widePath) + wideLength + following <= kPathBufferSize;
}

// The index of the table's block that holds address, or the table's count when none does.
static uint32_t FindEntryBlock(const BlockTable *table, const void *address) {
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uint32_t low = 0, high = table->count;  // the first block that begins after address lies in [low, high]
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (reinterpret_cast<uintptr_t>(table->blocks[middle]) <= at) low = middle + 1;
        else high = middle;
    }
    if (low == 0) return table->count;
    uintptr_t start = reinterpret_cast<uintptr_t>(table->blocks[low - 1]);
    return at - start < table->blocks[low - 1]->room ? low - 1 : table->count;
}

// Takes one entry, or the carving walk's hold, off the block at index: the last one frees it, and the table
// goes with its last block.
static void ReleaseBlockAt(BlockTable *table, uint32_t index) {
    if (--table->blocks[index]->live > 0) return;
    FreeBlock(table->blocks[index]);
    for (uint32_t i = index; i + 1 < table->count; i++) table->blocks[i] = table->blocks[i + 1];
    if (--table->count > 0) return;
    FreeBlock(table->blocks);
    *table = BlockTable{};
}

// Puts a new block into the table at its place in address order; false when the table cannot grow.
static bool KeepEntryBlock(ExtenderInstance *instance, BlockTable *table, EntryBlock *block) {
    if (table->count == table->room) {
        uint32_t room = table->room ? 2 * table->room : 64;
        EntryBlock **grown = static_cast<EntryBlock **>(AllocBlock(instance, room * sizeof(EntryBlock *)));
        if (!grown) return false;
        for (uint32_t i = 0; i < table->count; i++) grown[i] = table->blocks[i];
        FreeBlock(table->blocks);
        table->blocks = grown;
        table->room = room;
    }
    uint32_t at = table->count;
    for (; at > 0 && reinterpret_cast<uintptr_t>(table->blocks[at - 1]) > reinterpret_cast<uintptr_t>(block); at--)
        table->blocks[at] = table->blocks[at - 1];
    table->blocks[at] = block;
    table->count++;
    return true;
}

// Lets go of the block the walk carves from: it is freed with the last of its entries.
static void ReleaseEntryBlock(SnapshotWalk *walk) {
    EntryBlock *block = walk->entryBlock;
    walk->entryBlock = nullptr;
    if (block) ReleaseBlockAt(walk->blocks, FindEntryBlock(walk->blocks, block));
}

// Makes sure the walk's block has room for this many bytes: a new block when it is full.
static bool HaveBlockRoom(SnapshotWalk *walk, unsigned bytes) {
    EntryBlock *block = walk->entryBlock;
    if (block && block->room - block->used >= bytes) return true;
    unsigned room = walk->nextBlockRoom;
    if (room < sizeof(EntryBlock) + bytes) room = sizeof(EntryBlock) + bytes;
    block = static_cast<EntryBlock *>(AllocBlock(walk->instance, room));
    if (!block) return false;
    block->live = 1;
    block->used = sizeof(EntryBlock);
    block->room = room;
    if (!KeepEntryBlock(walk->instance, walk->blocks, block)) {
        FreeBlock(block);
        return false;
    }
    ReleaseEntryBlock(walk);
    walk->entryBlock = block;
    walk->folderRecord = nullptr;
    if (walk->nextBlockRoom < kEntryBlockMost) walk->nextBlockRoom *= 2;
    return true;
}

static unsigned Rounded(unsigned bytes) { return (bytes + 3) & ~3u; }

// Carves bytes from the walk's block, which has room for them; the next carving stays four-byte aligned.
static char *CarveBytes(SnapshotWalk *walk, unsigned bytes) {
    EntryBlock *block = walk->entryBlock;
    char *at = reinterpret_cast<char *>(block) + block->used;
    block->used += Rounded(bytes);
    return at;
}

// A record's place is counted back from its entries in four-byte steps, in two bytes: a block holds fewer.
static_assert(kEntryBlockMost / 4 < 0x10000, "a record lies within two bytes of steps of its entries");

// The record of the folder whose path (with its backslash) is the first length bytes of the walk's relative
// name, in the walk's block: the last one carved when it is that folder's, else a new one.
static FolderRecord *RecordOfFolder(SnapshotWalk *walk, unsigned length) {
    FolderRecord *record = walk->folderRecord;
    if (record && record->length == length && SameBytes(record->path, walk->relativeStart, length)) return record;
    record = reinterpret_cast<FolderRecord *>(CarveBytes(walk, offsetof(FolderRecord, path) + length + 1));
    record->length = length;
    CopyBytes(record->path, walk->relativeStart, length);
    record->path[length] = 0;
    walk->folderRecord = record;
    return record;
}

// The length of the folder part of the walk's relative name, its backslash included: 0 for a file of the root.
static unsigned FolderPartLength(const SnapshotWalk *walk) {
    unsigned length = walk->relativeLength;
    while (length > 0 && walk->relativeStart[length - 1] != '\\') length--;
    return length;
}

// A whole walk's entry, carved from its block. A file in a folder holds just its own name behind the mark
// of its folder's record, which the entries of that folder in the block share; a folder's path no longer
// than the mark is stored in each name.
static SnapshotEntry *CarveEntry(SnapshotWalk *walk, const FileState &state) {
    unsigned folder = FolderPartLength(walk);
    bool shared = folder > kFolderMarkBytes;
    unsigned stored = shared ? kFolderMarkBytes + walk->relativeLength - folder : walk->relativeLength;
    unsigned bytes = Rounded(EntryBytes(stored, state));
    // Room for a record too, which a new block needs even where the last one holds the folder's already.
    unsigned recordBytes = shared ? Rounded(offsetof(FolderRecord, path) + folder + 1) : 0;
    if (!HaveBlockRoom(walk, recordBytes + bytes)) return nullptr;
    FolderRecord *record = shared ? RecordOfFolder(walk, folder) : nullptr;
    SnapshotEntry *entry = reinterpret_cast<SnapshotEntry *>(CarveBytes(walk, bytes));
    walk->entryBlock->live++;
    if (record)
        PackEntryState(entry, PlaceOwnName(entry, record, walk->relativeStart + folder, walk->relativeLength - folder),
                       state);
    else
        PackEntryState(entry, PlaceWholeName(entry, walk->relativeStart, walk->relativeLength), state);
    return entry;
}

// An entry of a walk that does not carve, a heap block of its own that holds its whole name.
static SnapshotEntry *AllocEntry(SnapshotWalk *walk, const FileState &state) {
    SnapshotEntry *entry =
        static_cast<SnapshotEntry *>(AllocBlock(walk->instance, EntryBytes(walk->relativeLength, state)));
    if (!entry) return nullptr;
    PackEntryState(entry, PlaceWholeName(entry, walk->relativeStart, walk->relativeLength), state);
    return entry;
}

void FreeEntry(MonitoredDir *dir, SnapshotEntry *entry) {
    uint32_t index = FindEntryBlock(&dir->entryBlocks, entry);
    if (index == dir->entryBlocks.count) FreeBlock(entry);
    else ReleaseBlockAt(&dir->entryBlocks, index);
}

void FreeEntries(MonitoredDir *dir, SnapshotEntry *list) {
    while (list) {
        SnapshotEntry *next = list->next;
        FreeEntry(dir, list);
        list = next;
    }
}

void InsertSnapshotEntry(SnapshotWalk *walk) {
    const WIN32_FIND_DATAA *data = walk->findData;
    FileState state;
    state.size = Join64(data->nFileSizeHigh, data->nFileSizeLow);
    state.creationTime = Join64(data->ftCreationTime.dwHighDateTime, data->ftCreationTime.dwLowDateTime);
    state.lastWriteTime = Join64(data->ftLastWriteTime.dwHighDateTime, data->ftLastWriteTime.dwLowDateTime);
    SnapshotEntry *entry = walk->blocks ? CarveEntry(walk, state) : AllocEntry(walk, state);
    if (HasError(walk->instance) || !entry) return;
    entry->next = nullptr;
    *walk->listEnd = entry;
    walk->listEnd = &entry->next;
}

// A 64-bit mix that spreads every bit of its input over the whole result.
static uint64_t Mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void AddToDigest(FolderDigest *digest, const char *name, uint64_t size, uint64_t lastWriteTime) {
    AddPartsToDigest(digest, WholeName(name), size, lastWriteTime);
}

void AddPartsToDigest(FolderDigest *digest, const NameParts &name, uint64_t size, uint64_t lastWriteTime) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the name's bytes
    for (unsigned i = 0; i < name.folderLength; i++)
        hash = (hash ^ static_cast<unsigned char>(name.folder[i])) * 0x100000001B3ull;
    for (const char *c = name.rest; *c; c++) hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
    hash = Mix64(hash ^ Mix64(size ^ Mix64(lastWriteTime)));
    digest->sum += hash;
    digest->files++;
}

bool IsFileRightIn(const SnapshotEntry *entry, const char *folder, unsigned folderLength) {
    NameParts name = EntryName(entry);
    for (unsigned i = 0; i < folderLength; i++)
        if (PartsByte(name, i) != folder[i]) return false;
    for (unsigned i = folderLength; char c = PartsByte(name, i); i++)
        if (c == '\\') return false;
    return true;
}

// Adds the relative name of this length that stands at relativeStart to a list of the walk.
static void NoteName(SnapshotWalk *walk, LinkNode **list, unsigned length) {
    LinkNode *node = static_cast<LinkNode *>(AllocBlock(walk->instance, offsetof(LinkNode, name) + length + 1));
    if (HasError(walk->instance)) return;
    CopyBytes(node->name, walk->relativeStart, length);
    node->name[length] = 0;
    node->holdsLinks = 0;
    node->next = *list;
    *list = node;
}

bool IsAtOrBelowAny(const LinkNode *folders, const char *name) {
    for (; folders; folders = folders->next)
        if (folders->name[0] == 0 || CompareNames(name, folders->name) == 0 || IsBelowFolder(name, folders->name))
            return true;
    return false;
}

bool IsEntryAtOrBelowAny(const LinkNode *folders, const SnapshotEntry *entry) {
    char buffer[kPathBufferSize];
    return folders && IsAtOrBelowAny(folders, EntryPath(entry, buffer));
}

// Errors that a folder's listing meets again at every read: a refusal, a folder link that the system will not
// follow (a symbolic link met on a share, where links to remote and local targets are disabled by default),
// and a loop of symbolic links.
static bool IsLastingRefusal(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SYMLINK_CLASS_DISABLED ||
           error == ERROR_CANT_RESOLVE_FILENAME;
}

// The folder whose path ends at position (its backslash included) could not be listed, or only in part.
// Its stored entries stay as they were. A lasting refusal stays as long as the folder does, and the rest of
// the tree is read as usual; any other error may pass, so the tree is to be read again.
static void NoteUnlisted(SnapshotWalk *walk, char *position, DWORD error) {
    if (!IsLastingRefusal(error)) walk->counts.unread = 1;
    if (walk->counts.unlisted == kLinkWalkMax) {
        walk->counts.unread = 1;  // too many to keep apart: their entries are read as gone
        return;
    }
    unsigned length = static_cast<unsigned>(position - walk->relativeStart);
    if (length > 0) length--;  // without its backslash
    walk->counts.unlisted++;
    NoteName(walk, &walk->lists.unlisted, length);
}

// A search that ends because the folder has gone, has nothing more, or lies beyond the longest path
// the system looks up lists all there is.
static bool ListedAll(DWORD error) {
    return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_FILENAME_EXCED_RANGE;
}

// Reads the identity of the folder whose path ends at the backslash at: the drive's root with its backslash,
// any other folder without it.
static bool ReadFolderAt(char *path, char *at, RootIdentity *identity) {
    char *cut = at[-1] == ':' ? at + 1 : at;
    char kept = *cut;
    *cut = 0;
    bool read = ReadPathIdentity(path, identity);
    *cut = kept;
    return read;
}

// Reads, once per walk, the identities of the root's path: each folder from the drive's root to the root.
// One that cannot be read is kept as zero, which no folder has.
static void ReadAboveRoot(SnapshotWalk *walk) {
    if (walk->aboveRead) return;
    RootIdentity *above = walk->above;
    above[0] = RootIdentity{};
    unsigned count = 0;
    for (char *at = walk->path + 1; at < walk->relativeStart && count < kAboveRootCached; at++) {
        if (*at != '\\') continue;
        if (!ReadFolderAt(walk->path, at, &above[count])) above[count] = RootIdentity{};
        count++;
    }
    walk->aboveRead = count ? count : 1;
}

// Whether the folder link whose path ends at end leads to a folder on its own path: the watched root, a
// folder above it, or one the walk is inside. Entering it would walk the same tree again, or a whole drive.
// A link whose target cannot be read is entered; the path buffer's bound ends any loop through it.
static bool LeadsBack(SnapshotWalk *walk, char *end) {
    char *path = walk->path;
    char saved = *end;
    *end = 0;
    RootIdentity target;
    bool readable = ReadPathIdentity(path, &target) && (target.indexHigh || target.indexLow);
    *end = saved;
    if (!readable) return false;
    ReadAboveRoot(walk);
    const RootIdentity *above = walk->above;
    unsigned seen = 0;  // folders of the path passed so far; the first of them are known already
    for (char *at = path + 1; at < end; at++) {
        if (*at != '\\' || at + 1 == end) continue;
        RootIdentity folder;
        bool known = at < walk->relativeStart && seen < walk->aboveRead && seen < kAboveRootCached;
        if (known) folder = above[seen];
        seen++;
        if ((known || ReadFolderAt(path, at, &folder)) && SameIdentity(folder, target)) return true;
    }
    return false;
}

// Puts the folder whose path ends at end (its backslash written) on the walk's queue.
static void QueueFolder(SnapshotWalk *walk, char *end, int32_t linkDepth) {
    unsigned length = static_cast<unsigned>(end - walk->relativeStart);
    PendingFolder *folder =
        static_cast<PendingFolder *>(AllocBlock(walk->instance, offsetof(PendingFolder, name) + length + 1));
    if (HasError(walk->instance)) return;
    CopyBytes(folder->name, walk->relativeStart, length);
    folder->name[length] = 0;
    folder->linkDepth = linkDepth;
    folder->next = *walk->queue;
    *walk->queue = folder;
}

void IndexSnapshot(ExtenderInstance *instance, MonitoredDir *dir) {
    FreeBlock(dir->anchors);
    dir->anchors = nullptr;
    dir->anchorCount = 0;
    dir->anchorDrift = 0;
    unsigned entries = 0;
    for (const SnapshotEntry *entry = dir->snapshot; entry; entry = entry->next) entries++;
    unsigned count = (entries + kAnchorSpacing - 1) / kAnchorSpacing;
    if (count < 2) return;  // a short list is walked as fast
    SnapshotEntry **anchors = static_cast<SnapshotEntry **>(AllocBlock(instance, count * sizeof(SnapshotEntry *)));
    if (HasError(instance)) return;
    unsigned at = 0, slot = 0;
    for (SnapshotEntry *entry = dir->snapshot; entry && slot < count; entry = entry->next, at++)
        if (at % kAnchorSpacing == 0) anchors[slot++] = entry;
    dir->anchors = anchors;
    dir->anchorCount = slot;
}

void ForgetIndexedEntry(MonitoredDir *dir, const SnapshotEntry *entry, SnapshotEntry *after, SnapshotEntry *before) {
    if (!dir->anchorCount) return;
    dir->anchorDrift++;
    // The slots are in list order: the first whose name does not compare greater, then those equal to it.
    unsigned low = 0, high = dir->anchorCount;
    while (low < high) {
        unsigned middle = (low + high) / 2;
        if (CompareEntries(dir->anchors[middle], entry) > 0) low = middle + 1;
        else high = middle;
    }
    SnapshotEntry *replacement = after ? after : before;
    unsigned kept = low;
    for (unsigned i = low; i < dir->anchorCount; i++) {
        bool equal = CompareEntries(dir->anchors[i], entry) == 0;
        if (dir->anchors[i] == entry) {
            if (replacement) dir->anchors[kept++] = replacement;
            continue;
        }
        dir->anchors[kept++] = dir->anchors[i];
        if (!equal) {  // past the slots that can point to it: the rest stay where they are
            for (i++; i < dir->anchorCount; i++) dir->anchors[kept++] = dir->anchors[i];
            break;
        }
    }
    dir->anchorCount = kept;
}

static signed char Folded(char c) { return static_cast<signed char>(LowerCaseTable[static_cast<unsigned char>(c)]); }

// The byte at i of the item's representative: the key, then a backslash for an item below it.
static char RepresentativeByte(const CoverItem &item, unsigned i) {
    if (i < item.length) return item.key[i];
    return i == item.length && item.below ? '\\' : 0;
}

// -1, 0 or 1 as the name orders before, lies in or orders after the item's part of the name order.
// Everything in one part orders alike against a name outside it, so the first differing byte decides.
int OrderPartsAgainst(const NameParts &name, const CoverItem &item) {
    unsigned end = item.length + (item.below ? 1 : 0);
    for (unsigned i = 0; i < end; i++) {
        signed char x = Folded(PartsByte(name, i)), y = Folded(RepresentativeByte(item, i));
        if (x != y) return x < y ? -1 : 1;
    }
    if (item.below) return 0;
    signed char x = Folded(PartsByte(name, end));
    return x == 0 ? 0 : x < 0 ? -1 : 1;
}

int CompareItems(const CoverItem &a, const CoverItem &b) {
    for (unsigned i = 0;; i++) {
        signed char x = Folded(RepresentativeByte(a, i)), y = Folded(RepresentativeByte(b, i));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Whether the part of outer holds all of inner's; an item holds itself.
bool Holds(const CoverItem &outer, const CoverItem &inner) {
    if (!outer.below) return !inner.below && CompareItems(outer, inner) == 0;
    unsigned end = outer.length + 1;
    for (unsigned i = 0; i < end; i++)
        if (Folded(RepresentativeByte(inner, i)) != Folded(RepresentativeByte(outer, i))) return false;
    return true;
}

// The link at which the first stored entry in or after the item's part of the order stands, from link on.
// The index jumps ahead to the last indexed entry before the part when that lies beyond link, so that
// finding a part costs about log n steps and the entries of one index gap, not the entries before it.
SnapshotEntry *const *SeekPart(const MonitoredDir *dir, SnapshotEntry *const *link, const CoverItem &item) {
    unsigned low = 0, high = dir->anchorCount;  // the first indexed entry not before the part
    while (low < high) {
        unsigned middle = (low + high) / 2;
        if (OrderEntryAgainst(dir->anchors[middle], item) > 0) low = middle + 1;
        else high = middle;
    }
    if (low > 0 && *link) {
        SnapshotEntry *anchor = dir->anchors[low - 1];
        // Only forward: the indexed entry must lie at or after the entry at link. Equal names cannot tell.
        if (*link == anchor || CompareEntries(*link, anchor) > 0) link = &anchor->next;
    }
    while (*link && OrderEntryAgainst(*link, item) > 0) link = &(*link)->next;
    return link;
}

bool SnapshotHoldsBelow(const MonitoredDir *dir, const char *folder) {
    CoverItem part = {folder, TextLength(folder), true};
    SnapshotEntry *const *link = SeekPart(dir, &dir->snapshot, part);
    return *link && OrderEntryAgainst(*link, part) == 0;
}

bool IsStoredJustAs(const MonitoredDir *dir, const SnapshotEntry *entry) {
    char buffer[kPathBufferSize];
    const char *name = EntryPath(entry, buffer);
    CoverItem item = {name, TextLength(name), false};
    for (SnapshotEntry *const *link = SeekPart(dir, &dir->snapshot, item);
         *link && OrderEntryAgainst(*link, item) == 0; link = &(*link)->next)
        if (EntryHasName(*link, name) && SameFileState(*link, entry)) return true;
    return false;
}

void FreeWalkLevel(WalkLevel *level) {
    FreeList(level->files);  // an idle walk's entries are heap blocks of their own
    FreeList(level->folders);
    FreeBlock(level->matched);
    FreeBlock(level);
}

void FreeIdleWalk(IdleWalk *idle) {
    if (!idle) return;
    StoppedListing *stopped = &idle->stopped;
    if (stopped->level) {
        FindClose(stopped->search);
        FreeWalkLevel(stopped->level);
        FreeBlock(stopped->folder);
    }
    while (WalkLevel *level = idle->levels) {
        idle->levels = level->next;
        FreeWalkLevel(level);
    }
    FreeList(idle->differences);
    FreeList(idle->unlisted);
    FreeBlock(idle);
}

void DropIdleWalk(ExtenderInstance *instance, MonitoredDir *dir) {
    if (instance->idleListing) return;
    FreeIdleWalk(dir->idleWalk);
    dir->idleWalk = nullptr;
}

// With more links than a rescan by names walks, every rescan walks the whole tree and the links' journals are
// closed after the walk: none is opened once the walk has noted more, nor where the tree's last walk met more.
static bool LinkJournalsServe(const SnapshotWalk *walk) {
    unsigned noted = 0;
    for (const LinkNode *link = walk->lists.links; link && noted <= kLinkWalkMax; link = link->next) noted++;
    return noted <= kLinkWalkMax && CountLinks(walk->linkOwner) <= kLinkWalkMax;
}

// Opens the journal of the folder link whose path ends at end, before the walk enters it: what changes
// behind it from then on is reported.
static void OpenJournalOfEnteredLink(SnapshotWalk *walk, char *end) {
    char saved = *end;
    *end = 0;
    LinkJournal *journal = OpenLinkJournal(walk->instance, walk->linkOwner, walk->path, walk->lists.links->name, 0);
    *end = saved;
    if (!journal) return;
    journal->next = walk->lists.journals;
    walk->lists.journals = journal;
}

// Enters the subdirectory whose name (ANSI and wide) the walk's find data holds, or queues it. A folder of
// a marked name is walked at once: its path can only be rebuilt from the names as they were listed.
static void EnterFolder(SnapshotWalk *walk, char *position, WCHAR *widePosition, const WCHAR *wideName, bool marked) {
    const char *name = walk->findData->cFileName;
    bool isLink = IsDirectoryLink(walk->findData);
    char *end = CopyText(position, name);
    WCHAR *wideEnd = widePosition;
    for (const WCHAR *c = wideName; *c; c++) *wideEnd++ = *c;
    if (isLink) {
        if (!marked && LeadsBack(walk, end)) return;
        if (marked) walk->counts.unread = 1;  // no path reaches it again: only whole walks read it
        walk->counts.links++;
        if (walk->linkDepth == 0 && !marked) {
            NoteName(walk, &walk->lists.links, static_cast<unsigned>(end - walk->relativeStart));
            if (walk->linkOwner && !HasError(walk->instance) && LinkJournalsServe(walk))
                OpenJournalOfEnteredLink(walk, end);
        }
        // Inside a link, a whole walk is still inside the one it noted last.
        else if (walk->linkDepth > 0 && !walk->queue && walk->lists.links) walk->lists.links->holdsLinks = 1;
        if (HasError(walk->instance)) return;
        walk->linkDepth++;
    }
    *end++ = '\\';
    *wideEnd++ = L'\\';
    if (walk->queue && !marked) {
        QueueFolder(walk, end, walk->linkDepth);
    } else {
        // Only the listing's own folder can stop at the deadline and keep its search for the next call: a
        // folder walked inside it is listed to its end.
        int32_t hasDeadline = walk->hasDeadline;
        walk->hasDeadline = 0;
        WalkDirectory(walk, end, wideEnd);
        walk->hasDeadline = hasDeadline;
    }
    if (isLink) walk->linkDepth--;
}

// A subdirectory needs room for its name, a backslash, a star and a terminator; a file for its name
// and a terminator. Entries that do not fit are skipped, which also ends a link loop.
static void VisitEntry(SnapshotWalk *walk, char *position, WCHAR *widePosition) {
    const WCHAR *wideName;
    EntryNameForm form = ConvertEntry(walk->codePage, walk->wideData, walk->findData, &wideName);
    const WIN32_FIND_DATAA *data = walk->findData;
    const char *name = data->cFileName;
    if (form != kNameUnusable && IsDotOrDotDot(name)) return;
    walk->counts.listed++;
    if (form == kNameUnusable) return;
    unsigned length = TextLength(name);
    unsigned wideLength = WideLength(wideName);
    if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (walk->includeSubdirs && FitsPathBuffer(walk, position, length, widePosition, wideLength, 3))
            EnterFolder(walk, position, widePosition, wideName, form == kNameMarked);
        return;
    }
    if (!IsAcceptedFile(walk, name) || !FitsPathBuffer(walk, position, length, widePosition, wideLength, 1)) return;
    char *end = CopyText(position, name);
    walk->relativeLength = static_cast<unsigned>(end - walk->relativeStart);
    if (walk->digest)
        AddToDigest(walk->digest, walk->relativeStart, Join64(data->nFileSizeHigh, data->nFileSizeLow),
                    Join64(data->ftLastWriteTime.dwHighDateTime, data->ftLastWriteTime.dwLowDateTime));
    else
        InsertSnapshotEntry(walk);
}

// Looks for the thread's messages every so many entries of a listing that dispatches them, and dispatches
// them. False when a window procedure changed the directory set: the listing is abandoned.
static bool DispatchDuringListing(SnapshotWalk *walk) {
    if (!walk->dispatchesMessages || ++walk->sinceDispatch < kListingDispatchEntries) return true;
    walk->sinceDispatch = 0;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, kWakeMask) != WAIT_OBJECT_0) return true;
    DispatchMessagesKeepingCall(walk->instance);
    if (walk->instance->dirSetVersion == walk->dirSetVersion) return true;
    walk->abandoned = 1;
    return false;
}

// Whether the listing has a deadline that has passed: it stops after the entry it has listed.
static bool StopsAtDeadline(SnapshotWalk *walk) {
    if (!walk->hasDeadline || static_cast<int32_t>(walk->deadline - GetTickCount()) > 0) return false;
    walk->stopped = 1;
    return true;
}

// One more entry of a search. A name too long for the ANSI find data (ERROR_MORE_DATA) is skipped and the
// listing goes on; any other error but the end leaves the folder listed in part.
static bool NextEntry(SnapshotWalk *walk, HANDLE search, DWORD *error) {
    for (int skipped = 0; skipped < 64; skipped++) {
        if (FindNextFileW(search, walk->wideData)) return true;
        *error = GetLastError();
        if (*error != ERROR_MORE_DATA) return false;
    }
    return false;
}

void WalkDirectory(SnapshotWalk *walk, char *position, WCHAR *widePosition) {
    bool isRoot = position == walk->relativeStart;
    if (!walk->wideRelativeStart) {  // a root path without a wide form cannot be listed: what was stored stays
        walk->counts.rootUnread = 1;
        NoteUnlisted(walk, walk->relativeStart, ERROR_INVALID_NAME);
        return;
    }
    if (position[-1] != '\\') *position++ = '\\';
    if (widePosition[-1] != L'\\') *widePosition++ = L'\\';
    widePosition[0] = L'*';
    widePosition[1] = 0;
    // A listing that stopped goes on with its search, after the entry it listed last.
    HANDLE search = walk->search;
    walk->search = nullptr;
    bool goingOn = search != nullptr;
    if (!goingOn) search = FindFirstFileW(walk->widePath, walk->wideData);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A root that cannot be listed, even one that has gone, keeps what was stored: when it is back, the
        // walk compares what it holds then with what it held before.
        if (isRoot) {
            walk->counts.rootUnread = 1;
            NoteUnlisted(walk, position, error == ERROR_ACCESS_DENIED ? ERROR_NOT_READY : error);
        } else if (!ListedAll(error)) {
            NoteUnlisted(walk, position, error);
        }
        return;
    }
    // Going on, it lists one entry more before it looks at the deadline again, so that every call that lists
    // gets further, however short its time.
    for (;; goingOn = false) {
        if (!goingOn) VisitEntry(walk, position, widePosition);
        if (HasError(walk->instance) || walk->abandoned) break;
        if ((!goingOn && StopsAtDeadline(walk)) || !DispatchDuringListing(walk)) break;
        DWORD error = ERROR_NO_MORE_FILES;
        if (!NextEntry(walk, search, &error)) {
            if (!ListedAll(error)) NoteUnlisted(walk, position, error);
            break;
        }
    }
    if (walk->stopped) walk->search = search;
    else FindClose(search);
}

// An entry with eight bytes of its folded name, from some depth on, as two numbers that order as the names
// do: each byte's sign bit flipped, so that unsigned order is the signed order of the folding, and after the
// end the terminator's, which orders every name before the longer names it begins.
struct SortItem {
    uint32_t keyHigh;
    uint32_t keyLow;
    SnapshotEntry *entry;
};
static_assert(sizeof(SortItem) == 12, "a sort item is twelve bytes");

static void TakeKeyAt(SortItem *item, unsigned depth) {
    uint32_t key[2] = {0, 0};
    NameParts name = EntryName(item->entry);
    bool ended = false;
    for (int i = 0; i < 8; i++) {
        unsigned char folded = ended ? 0 : FoldByte(PartsByte(name, depth + i));
        ended = folded == 0;
        key[i / 4] = key[i / 4] << 8 | (folded ^ 0x80u);
    }
    item->keyHigh = key[0];
    item->keyLow = key[1];
}

// Whether the name ends within the key: then equal keys are equal names.
static bool KeyHoldsTheEnd(const SortItem &item) { return (item.keyLow & 0xFF) == 0x80; }

static bool SameKey(const SortItem &a, const SortItem &b) { return a.keyHigh == b.keyHigh && a.keyLow == b.keyLow; }

static bool KeyOrdersBefore(const SortItem &a, const SortItem &b) {
    return a.keyHigh != b.keyHigh ? a.keyHigh > b.keyHigh : a.keyLow > b.keyLow;
}

// Merges the sorted runs from[start, middle) and from[middle, end) into to; the left run wins ties.
static void MergeItems(const SortItem *from, SortItem *to, unsigned start, unsigned middle, unsigned end) {
    unsigned left = start, right = middle, out = start;
    while (left < middle && right < end)
        to[out++] = KeyOrdersBefore(from[right], from[left]) ? from[right++] : from[left++];
    while (left < middle) to[out++] = from[left++];
    while (right < end) to[out++] = from[right++];
}

// A stable merge sort of the items by their keys, with a buffer as large; the result is in items.
static void SortItemsByKey(SortItem *items, SortItem *buffer, unsigned count) {
    SortItem *from = items, *to = buffer;
    for (unsigned width = 1; width < count; width *= 2) {
        for (unsigned start = 0; start < count; start += 2 * width) {
            unsigned middle = count - start > width ? start + width : count;
            unsigned end = count - middle > width ? middle + width : count;
            MergeItems(from, to, start, middle, end);
        }
        SortItem *swap = from;
        from = to;
        to = swap;
    }
    if (from != items)
        for (unsigned i = 0; i < count; i++) items[i] = from[i];
}

// Sorts items whose names agree in their first depth bytes by the eight after those, then each run of equal
// keys by the eight after that: the names are read once for each eight bytes that tie, not at each comparison.
static void SortItemsFrom(SortItem *items, SortItem *buffer, unsigned count, unsigned depth) {
    for (unsigned i = 0; i < count; i++) TakeKeyAt(&items[i], depth);
    SortItemsByKey(items, buffer, count);
    for (unsigned start = 0; start < count;) {
        unsigned end = start + 1;
        while (end < count && SameKey(items[end], items[start])) end++;
        if (end - start > 1 && !KeyHoldsTheEnd(items[start]))
            SortItemsFrom(items + start, buffer + start, end - start, depth + 8);
        start = end;
    }
}

// Counts the list's entries, and the places where the next orders before the one it follows.
static void CountDisorder(const SnapshotEntry *list, unsigned *entries, unsigned *breaks) {
    *entries = 0;
    *breaks = 0;
    for (const SnapshotEntry *e = list; e; e = e->next) {
        (*entries)++;
        if (e->next && CompareEntries(e->next, e) > 0) (*breaks)++;
    }
}

// Sorts the entries in an array, each with a key that decides most comparisons without reading the names,
// which lie all over memory in a large tree. Null when there is no room for the array.
static SnapshotEntry *SortInArray(SnapshotEntry *list, unsigned entries) {
    if (entries > 0x7FFFFFFFu / (2 * sizeof(SortItem))) return nullptr;
    SortItem *items = static_cast<SortItem *>(TryAllocBlock(2 * entries * sizeof(SortItem)));
    if (!items) return nullptr;
    unsigned n = 0;
    for (SnapshotEntry *e = list; e; e = e->next) items[n++].entry = e;
    SortItemsFrom(items, items + entries, entries, 0);
    for (unsigned i = 0; i + 1 < entries; i++) items[i].entry->next = items[i + 1].entry;
    items[entries - 1].entry->next = nullptr;
    SnapshotEntry *head = items[0].entry;
    FreeBlock(items);
    return head;
}

// A list mostly in order (a file system that lists folders sorted) costs the natural merge sort little
// more than a pass; a long one out of order is sorted in an array, or as a list when memory is short.
SnapshotEntry *SortSnapshot(SnapshotEntry *list) {
    unsigned entries, breaks;
    CountDisorder(list, &entries, &breaks);
    if (entries >= kArraySortLeast && breaks > entries / 16)
        if (SnapshotEntry *sorted = SortInArray(list, entries)) return sorted;
    return SortByName(list);
}

void StartSnapshotWalk(SnapshotWalk *walk, ExtenderInstance *instance, const MonitoredDir *dir, WalkBuffers *buffers) {
    walk->instance = instance;
    walk->path = instance->pathBuffer;
    walk->findData = &instance->findData;
    walk->wideData = &buffers->wideData;
    walk->codePage = GetACP();
    walk->includeSubdirs = dir->includeSubdirs;
    walk->includeMasks = dir->includeMasks;
    walk->excludeMasks = dir->excludeMasks;
    walk->list = nullptr;
    walk->listEnd = &walk->list;
    walk->digest = nullptr;
    walk->counts = WalkCounts{};
    walk->lists = WalkLists{};
    walk->linkDepth = 0;
    walk->linkOwner = nullptr;
    walk->queue = nullptr;
    walk->dispatchesMessages = 0;
    walk->dirSetVersion = instance->dirSetVersion;
    walk->sinceDispatch = 0;
    walk->abandoned = 0;
    walk->hasDeadline = 0;
    walk->deadline = 0;
    walk->stopped = 0;
    walk->search = nullptr;
    walk->blocks = nullptr;
    walk->entryBlock = nullptr;
    walk->nextBlockRoom = kEntryBlockFirst;
    walk->folderRecord = nullptr;
    walk->aboveRead = 0;
    CopyText(walk->path, dir->rootPath);
    walk->relativeStart = walk->path + dir->rootLength;
    walk->relativeLength = 0;
    walk->widePath = buffers->widePath;
    walk->wideRelativeStart = WidenPath(dir->rootPath, buffers->widePath, kPathBufferSize);  // null: no wide form
}

// What follows a placed name must fit too: a backslash, a star and a terminator, as a walk leaves room for
// them, or just the star and the terminator behind a folder's name that ends in its backslash.
bool PlaceRelativeName(SnapshotWalk *walk, const char *relative, char **end, WCHAR **wideEnd) {
    if (!walk->wideRelativeStart) return false;
    unsigned length = TextLength(relative);
    unsigned following = length > 0 && relative[length - 1] == '\\' ? 2 : 3;
    unsigned room = kPathBufferSize - static_cast<unsigned>(walk->relativeStart - walk->path);
    if (length + following > room) return false;
    char *ansiEnd = CopyText(walk->relativeStart, relative);
    unsigned wideRoom = kPathBufferSize - static_cast<unsigned>(walk->wideRelativeStart - walk->widePath);
    if (wideRoom < following) return false;
    WCHAR *wide = WidenPath(relative, walk->wideRelativeStart, static_cast<int>(wideRoom - following + 1));
    if (!wide) return false;
    if (end) *end = ansiEnd;
    if (wideEnd) *wideEnd = wide;
    return true;
}

void FreeWalkLists(WalkLists *lists) {
    FreeList(lists->links);
    FreeList(lists->unlisted);
    CloseLinkJournalList(lists->journals);
    *lists = WalkLists{};
}

SnapshotEntry *TakeSnapshot(ExtenderInstance *instance, MonitoredDir *dir, WalkCounts *counts, WalkLists *lists) {
    WalkBuffers buffers;
    SnapshotWalk walk;
    StartSnapshotWalk(&walk, instance, dir, &buffers);
    if (lists && dir->journal) walk.linkOwner = dir;
    walk.blocks = &dir->entryBlocks;
    WalkDirectory(&walk, walk.relativeStart, walk.wideRelativeStart);
    ReleaseEntryBlock(&walk);
    if (counts) *counts = walk.counts;
    if (HasError(instance) || !lists) FreeWalkLists(&walk.lists);
    if (HasError(instance)) {
        FreeEntries(dir, walk.list);
        return nullptr;
    }
    if (lists) *lists = walk.lists;
    return SortSnapshot(walk.list);
}
