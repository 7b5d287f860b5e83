// The records the rooms of the monitor share: a monitored directory, its snapshot entries, walk results,
// journals and queued changes. Definitions only: each room's header declares the functions that work on them.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "common/constants.h"

struct ExtenderInstance;
struct IdleWalk;
struct MaskNode;
struct PendingFolder;

// A folder link met by a walk, by its path relative to the root, inline (also used for other lists of
// folders and files). The directory's journal does not see into such folders: each has a journal of its
// own, or every rescan walks it.
struct LinkNode {
    LinkNode *next;
    uint32_t holdsLinks;  // a folder link with further links behind it, which its own journal does not see into
    char name[1];
};

// What identifies the watched folder itself: another folder made at the same path differs.
struct RootIdentity {
    uint32_t volume;
    uint32_t indexHigh;
    uint32_t indexLow;
};

struct DirJournal;
struct LinkJournal;

// A heap block that a whole walk carves its entries from, one after another: a million files cost a few
// hundred blocks, not a million. It is freed with the last of its entries.
struct EntryBlock {
    uint32_t live;  // entries carved from it and not yet freed, plus one while a walk still carves from it
    uint32_t used;  // bytes carved, counted from the block's start
    uint32_t room;  // bytes the block holds, its header included
};

// The blocks a directory's entries were carved from, in address order, so that the block holding an entry
// is found by halves and an entry need not point to it. An entry in none of them is a heap block of its own.
struct BlockTable {
    EntryBlock **blocks;
    uint32_t count;
    uint32_t room;
};

// One file of a snapshot: its path relative to the monitored root, and behind its terminator the file's size
// and times, packed. An entry that a whole walk carved from a block may hold just its own name, its folder's
// path lying once in the block before it (entries.h reads and writes both forms). Entries are carved at
// four-byte steps.
struct SnapshotEntry {
    SnapshotEntry *next;
    char stored[1];
};
// A merge keeps links to next fields and takes the entry that holds one from its address.
static_assert(offsetof(SnapshotEntry, next) == 0 && offsetof(SnapshotEntry, stored) == 4, "an entry's layout");

// The path of a folder, with its backslash, shared by the entries carved after it in the same block.
struct FolderRecord {
    uint32_t length;
    char path[1];
};

// What a snapshot keeps of a file besides its name.
struct FileState {
    uint64_t size;
    uint64_t creationTime;   // FILETIME, UTC
    uint64_t lastWriteTime;  // FILETIME, UTC
};

// One monitored directory; its resolved path, ending in one backslash, lies inline at the end.
struct MonitoredDir {
    int32_t includeSubdirs;
    int32_t changed;          // 1 from a seen notification until the directory's rescan
    MaskNode *includeMasks;
    MaskNode *excludeMasks;
    SnapshotEntry *snapshot;
    BlockTable entryBlocks;   // the blocks whole walks carved the snapshot's entries from
    uint32_t treeEntries;     // entries the last walk of the whole tree listed, matching or not
    LinkNode *links;          // folder links the last walk of the whole tree met, outside any other link
    LinkNode *unlisted;       // folders the last walk of the whole tree could not list, or only in part
    LinkNode *multiLinked;    // files found to have other names: a change through one of those is not reported here
    uint32_t multiLinkedCount;
    int32_t identityChecked;  // root's identity read the same twice: a different one means another folder
    uint32_t snapshotVersion; // bumped whenever a rescan changes the stored snapshot
    IdleWalk *idleWalk;       // a walk that checks the tree while waits are idle, stopped between two calls
    // An idle walk was begun anew while a folder's listing stood stopped: until one ends, each lists every
    // folder to its end, so that a folder that changes more often than its listing takes in slices is read.
    int32_t idleListsWhole;
    // The snapshot's index: every so many entries in list order, so that a rescan by names reaches the place
    // of a name in about log n steps. Each slot points to a stored entry; null when there is none.
    SnapshotEntry **anchors;
    uint32_t anchorCount;
    uint32_t anchorDrift;     // entries inserted or dropped by merges since the index was built
    DirJournal *journal;      // the names the tree reported as changed; null where the system keeps none
    LinkJournal *linkJournals; // journals of the folders behind the links, collected into journal
    HANDLE linkEvent;         // signalled when a read of a link journal has finished; null without any
    int32_t journalMissed;    // a walk found a change its journal never reported: the journal is not used again
    int32_t rootGone;         // the watched folder is missing: polled until it is back
    int32_t rearmFailed;      // its notification could not be re-armed during this wait
    RootIdentity root;        // the folder the notification and journal were opened on
    uint32_t walkTick;        // when the last whole walk ended, or the last attempt to walk it again
    uint32_t walkMs;          // how long the last whole walk took
    uint32_t notifyLength;    // bytes of rootPath that name the directory as it was resolved
    uint32_t pollTick;        // while it has no notification: when its last polling rescan began
    uint32_t rootLength;      // bytes of rootPath, final backslash counted
    char rootPath[1];
};

// A part of the name order whose stored entries a partial rescan replaces: one name, or every name
// below a directory (key, a backslash, anything).
struct CoverItem {
    const char *key;
    unsigned length;
    bool below;
};

// What a walk met besides the files it kept.
struct WalkCounts {
    uint32_t listed;  // entries its searches returned, matching or not, folders included: what it cost
    int32_t unread;   // a search failed with an error that may pass: the tree is to be read again
    int32_t links;    // directory links it followed: through them one change shows at more than one path
    int32_t rootUnread;  // the search of the root itself failed
    uint32_t unlisted;   // folders on the walk's list of those it could not list
};

// The lists a walk keeps besides its files, each a list of relative names; the caller frees them.
struct WalkLists {
    LinkNode *links;        // folder links met outside any other link: the journal does not see into them
    LinkNode *unlisted;     // folders that could not be listed, or only in part ("" for the root): what was
                            // stored below them stays as it was
    LinkJournal *journals;  // journals opened for those links as the walk entered them
};

// The wide path and find data of one walk: every search goes through the system's wide functions, and
// each name is converted to the ANSI code page only where that is exact.
struct WalkBuffers {
    WCHAR widePath[kPathBufferSize];
    WIN32_FIND_DATAW wideData;
};

// What a listing found in one folder, without a list of it: how many files it accepted and the sum of a
// 64-bit hash of each one's name, size and last-write time. Equal for two sets of files means, short of a
// one in 2^64 chance, that they are the same files in the same states.
struct FolderDigest {
    uint64_t sum;
    uint32_t files;
};

// The context of one snapshot, passed through the whole walk.
struct SnapshotWalk {
    ExtenderInstance *instance;
    char *path;               // the instance's path buffer
    char *relativeStart;      // where every relative name begins: just behind the root path
    WCHAR *widePath;          // the same path in wide characters, with each entry's name as it was listed
    WCHAR *wideRelativeStart; // null when the root path has no wide form
    WIN32_FIND_DATAW *wideData;
    uint32_t codePage;        // the ANSI code page names are converted to
    unsigned relativeLength;  // length of the relative name about to be inserted
    WIN32_FIND_DATAA *findData;
    int32_t includeSubdirs;
    const MaskNode *includeMasks;
    const MaskNode *excludeMasks;
    SnapshotEntry *list;      // entries in the order the walk found them, until they are sorted
    SnapshotEntry **listEnd;  // the link the next entry goes into
    FolderDigest *digest;     // when set, accepted files are added to it instead of the list
    WalkCounts counts;
    WalkLists lists;
    int32_t linkDepth;        // how many links the folder being walked lies behind
    MonitoredDir *linkOwner;  // whose link journals the walk opens as it enters each link; null: none
    PendingFolder **queue;    // where subfolders go to be listed later; null: each is walked at once
    // An idle walk's listing dispatches the thread's messages every so many entries, so that a folder of
    // many thousand files does not hold the windows still. A window procedure that changes the directory
    // set meanwhile abandons the listing: the walk's directory may be gone.
    int32_t dispatchesMessages;
    uint32_t dirSetVersion;   // the set the listing began in
    uint32_t sinceDispatch;   // entries listed since the messages were last looked at
    int32_t abandoned;
    // An idle walk's listing stops at the call's deadline, between two entries, and leaves its search open
    // in search for the next call, which goes on with it where it stopped.
    int32_t hasDeadline;
    DWORD deadline;
    int32_t stopped;
    HANDLE search;            // in: a stopped search to go on with; out: the search left open; else null
    BlockTable *blocks;       // a whole walk carves its entries from blocks kept here; null: one heap block each
    EntryBlock *entryBlock;   // the block being carved; null before the first entry
    uint32_t nextBlockRoom;   // how big the next block will be
    FolderRecord *folderRecord;  // the folder record carved last, in the block being carved; null: none
    // The identities of the watched root and the folders above it, read at the first folder link the walk
    // meets, for telling whether a link leads back onto its own path.
    uint32_t aboveRead;       // how many of them were read: 0 until then
    RootIdentity above[kAboveRootCached];
};

// One collected name: a flags byte, the name relative to the root, a terminator. The flags say which
// kinds of record named it, so that a rescan can tell an expected absence from a contradiction.
enum JournalNameFlag : uint8_t {
    kNameArrived = 1,  // created, or renamed into its place: a directory of that name is walked
    kNameLeft = 2,     // removed, or renamed away: its absence is expected
    kNameChanged = 4,  // written, or its attributes changed
};

// A rename within the tree, as two collected names (offsets of their flags bytes in names).
struct JournalRename {
    uint16_t from;
    uint16_t to;
};

// One directory's journal, one heap block. The system writes records into it while a read is
// outstanding; its event is what the wait waits on.
struct DirJournal {
    HANDLE directory;
    OVERLAPPED overlapped;
    int32_t reading;           // a read is outstanding
    uint32_t recordRoom;       // bytes of records each read asks for
    int32_t untrusted;         // names were lost: the next rescan walks the whole tree
    // Since it opened, the journal lost a rename, or records unread that may have held one: the earliest the
    // lost rename can have been made (FILETIME, UTC), 0 while none is lost. Some systems report what changes
    // in a renamed folder under its old path, where a namesake made since may stand.
    uint64_t renameLostAfter;
    uint64_t readStartedAt;    // when the read under way began...
    uint64_t lastReadStartedAt; // ...and the read before it: what this read holds happened since
    int32_t failed;            // a read ended with an error: the journal is to be closed for good
    uint32_t codePage;         // the ANSI code page names are converted to
    int32_t doubleByte;        // that code page has lead bytes: a byte from 0x80 may hide a backslash
    uint32_t nameCount;
    uint32_t namesUsed;        // bytes of names in use
    uint32_t renameCount;
    uint32_t staleUsed;        // bytes of staleFolders in use
    uint32_t folderCount;      // folders kept for names beyond the names' room
    uint32_t foldersUsed;      // bytes of burstFolders in use
    JournalRename renames[kJournalRenameMax];
    DWORD records[kJournalRecordBytes / sizeof(DWORD)];
    char names[kJournalNameBytes];
    // When a burst names more files than there is room for, each further file created or written is kept by
    // the folder that holds it, and the rescan walks those folders instead of the whole tree.
    char burstFolders[kJournalFolderBytes];
    // Folders renamed or moved within the tree. Some systems go on reporting what changes inside such a
    // folder under the name it had before, so a later name at or below one of these cannot be trusted.
    char staleFolders[kJournalStaleBytes];
};

// The journal of a folder reached through a link: the directory's own journal does not see behind the
// link, so the folder it leads to is read on its own, and its names are collected into the directory's
// journal below the link's name. Every link journal of a directory shares one event, the directory's
// linkEvent. A link whose journal lost records, or that has none, is walked at the next rescan.
struct LinkJournal {
    LinkJournal *next;
    HANDLE directory;
    OVERLAPPED overlapped;
    int32_t reading;           // a read is outstanding
    int32_t lost;              // opened just now, records were lost, or no read: the next rescan walks this link
    WCHAR *folderPath;         // the folder the link led to as the journal opened, behind the name; or null
    DWORD records[kLinkRecordBytes / sizeof(DWORD)];
    char name[1];              // the link's path relative to the root, inline
};

// One pending change; the path relative to the directory's root lies inline at the end.
struct ChangeRecord {
    ChangeRecord *next;
    MonitoredDir *directory;  // not owned: directories are freed only together with the queue
    uint64_t size;
    uint64_t creationTime;
    uint64_t lastWriteTime;
    uint8_t isNew;
    char name[1];
};
