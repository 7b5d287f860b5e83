// Change journals: the names a monitored tree reports as changed, read with ReadDirectoryChangesW.
#include "monitor/journal.h"

#include <stddef.h>

#include "common/casetable.h"
#include "common/heap.h"
#include "common/kernel.h"
#include "common/text.h"
#include "interface/instance.h"
#include "monitor/masks.h"
#include "monitor/names.h"
#include "monitor/roots.h"

// Starts a read of change records into the buffer. Internal stands at STATUS_PENDING until the system
// ends the read, so that a read can be seen to have ended without its event.
static bool StartRead(HANDLE directory, DWORD *records, DWORD bytes, OVERLAPPED *overlapped) {
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    overlapped->Offset = 0;
    overlapped->OffsetHigh = 0;
    return ReadDirectoryChangesW(directory, records, bytes, TRUE, kChangeFilter, nullptr, overlapped, nullptr) != 0;
}

static uint64_t NowAsFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

static bool StartJournalRead(DirJournal *journal) {
    ResetEvent(journal->overlapped.hEvent);
    journal->lastReadStartedAt = journal->readStartedAt;
    journal->readStartedAt = NowAsFileTime();
    journal->reading = StartRead(journal->directory, journal->records, journal->recordRoom, &journal->overlapped);
    return journal->reading != 0;
}

// The first read asks for the whole buffer, so that a burst of records between two collections does not
// overflow it; a network share takes at most 64 KB and refuses more as an invalid parameter.
static bool StartFirstJournalRead(DirJournal *journal) {
    journal->recordRoom = sizeof journal->records;
    if (StartJournalRead(journal)) return true;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    journal->recordRoom = kNetworkRecordBytes;
    return StartJournalRead(journal);
}

// A folder opened for reading its change records.
static HANDLE OpenJournalDirectory(const char *path) {
    return CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

// The code page names are converted to, and whether it has lead bytes (a byte from 0x80 may then be
// the first of two, and the second may be 0x5C, a backslash).
static void NoteCodePage(DirJournal *journal) {
    journal->codePage = GetACP();
    CPINFO info;
    journal->doubleByte = journal->codePage != CP_UTF8 && GetCPInfo(journal->codePage, &info) && info.MaxCharSize > 1;
}

DirJournal *OpenJournal(ExtenderInstance *instance, const MonitoredDir *dir) {
    HANDLE directory = OpenJournalDirectory(RootPathInBuffer(instance, dir));
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    DirJournal *journal = static_cast<DirJournal *>(AllocBlock(instance, sizeof(DirJournal)));
    if (HasError(instance)) {
        CloseHandle(directory);
        return nullptr;
    }
    journal->directory = directory;
    journal->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    journal->reading = 0;
    journal->failed = 0;
    journal->staleUsed = 0;
    journal->renameLostAfter = 0;
    journal->readStartedAt = NowAsFileTime();
    NoteCodePage(journal);
    ForgetJournalNames(journal);
    if (!journal->overlapped.hEvent || !StartFirstJournalRead(journal)) {
        CloseJournal(journal);
        return nullptr;
    }
    return journal;
}

void CloseJournal(DirJournal *journal) {
    // CancelIo ends only a read this thread started; closing the directory ends one that another thread
    // started. The system may write into the buffer until the read has ended.
    if (journal->reading) CancelIo(journal->directory);
    CloseHandle(journal->directory);
    bool ended = !journal->reading || WaitForSingleObject(journal->overlapped.hEvent, kJournalCancelWaitMs) == WAIT_OBJECT_0;
    if (journal->overlapped.hEvent) CloseHandle(journal->overlapped.hEvent);
    // A read whose cancellation never ends (a network session that died) may still be written into: its
    // block is left to the system rather than freed, so that a close always returns.
    if (ended) FreeBlock(journal);
}

void ForgetJournalNames(DirJournal *journal) {
    journal->untrusted = 0;
    journal->nameCount = 0;
    journal->namesUsed = 0;
    journal->renameCount = 0;
    journal->folderCount = 0;
    journal->foldersUsed = 0;
}

const char *FirstBurstFolder(const DirJournal *journal) { return journal->folderCount ? journal->burstFolders : nullptr; }

const char *NextBurstFolder(const DirJournal *journal, const char *folder) {
    const char *next = folder + TextLength(folder) + 1;
    return next < journal->burstFolders + journal->foldersUsed ? next : nullptr;
}

// Keeps the folder that holds name (a path of length bytes) for the rescan to walk. False when the name lies
// in the root itself, or there is no room: then only a walk of the whole tree can stand for it.
static bool AddBurstFolder(DirJournal *journal, const char *name, int length) {
    int folderLength = length;
    while (folderLength > 0 && name[folderLength - 1] != '\\') folderLength--;
    if (--folderLength <= 0) return false;
    char folder[kPathBufferSize];
    CopyBytes(folder, name, static_cast<unsigned>(folderLength));
    folder[folderLength] = 0;
    for (const char *known = FirstBurstFolder(journal); known; known = NextBurstFolder(journal, known))
        if (SameText(known, folder) || IsBelowFolder(folder, known)) return true;
    if (journal->folderCount == kJournalFolderMax || journal->foldersUsed + folderLength + 1 > kJournalFolderBytes) return false;
    CopyText(journal->burstFolders + journal->foldersUsed, folder);
    journal->foldersUsed += static_cast<unsigned>(folderLength) + 1;
    journal->folderCount++;
    return true;
}

bool IsInBurstFolder(const DirJournal *journal, const char *name) {
    for (const char *folder = FirstBurstFolder(journal); folder; folder = NextBurstFolder(journal, folder))
        if (IsBelowFolder(name, folder)) return true;
    return false;
}

const char *FirstJournalName(const DirJournal *journal) {
    return journal->nameCount ? journal->names + 1 : nullptr;
}

const char *NextJournalName(const DirJournal *journal, const char *name) {
    const char *next = name + TextLength(name) + 2;  // past the terminator and the next flags byte
    return next < journal->names + journal->namesUsed ? next : nullptr;
}

// The collected name with exactly these bytes, or null. Names that differ only in case stay apart:
// they may be two files.
static char *FindJournalName(DirJournal *journal, const char *name) {
    for (const char *known = FirstJournalName(journal); known; known = NextJournalName(journal, known))
        if (SameText(known, name)) return const_cast<char *>(known);
    return nullptr;
}

// Whether the first length bytes of name and folder are equal in the extender's folding.
static bool FoldedPrefixEqual(const char *name, const char *folder, unsigned length) {
    for (unsigned i = 0; i < length; i++)
        if (FoldByte(name[i]) != FoldByte(folder[i])) return false;
    return true;
}

bool IsBelowFolder(const char *name, const char *folder) {
    unsigned length = TextLength(folder);
    return TextLength(name) > length && name[length] == '\\' && FoldedPrefixEqual(name, folder, length);
}

bool IsUnderStaleFolder(const DirJournal *journal, const char *name) {
    for (const char *stale = journal->staleFolders; stale < journal->staleFolders + journal->staleUsed;
         stale += TextLength(stale) + 1)
        if (CompareNames(name, stale) == 0 || IsBelowFolder(name, stale)) return true;
    return false;
}

bool AddStaleFolder(DirJournal *journal, const char *name) {
    if (IsUnderStaleFolder(journal, name)) return true;
    unsigned length = TextLength(name);
    if (journal->staleUsed + length + 1 > kJournalStaleBytes) return false;
    CopyText(journal->staleFolders + journal->staleUsed, name);
    journal->staleUsed += length + 1;
    return true;
}

static uint8_t FlagsOfAction(DWORD action) {
    switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME: return kNameArrived;
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME: return kNameLeft;
    default: return kNameChanged;
    }
}

// Whether a converted name is a path below the root that opens what the record named: no slash, no
// empty, "." or ".." component.
static bool IsPlainRelativePath(const char *name, int length) {
    int componentStart = 0;
    for (int i = 0; i <= length; i++) {
        if (i < length && name[i] == '/') return false;
        if (i < length && name[i] != '\\') continue;
        int componentLength = i - componentStart;
        const char *component = name + componentStart;
        if (componentLength == 0 || (component[0] == '.' && (componentLength == 1 || (componentLength == 2 && component[1] == '.'))))
            return false;
        componentStart = i + 1;
    }
    return true;
}

// Converts a record's name to the ANSI code page, exactly as a walk converts the names it lists. 0 when it
// has no exact form there, or would not name what the record named.
static int ConvertName(const DirJournal *journal, const FILE_NOTIFY_INFORMATION *record, char *to, int room) {
    int wideLength = static_cast<int>(record->FileNameLength / sizeof(WCHAR));
    int length = ConvertExactly(journal->codePage, record->FileName, wideLength, to, room);
    return length > 0 && IsPlainRelativePath(to, length) ? length : 0;
}

// Whether a converted name can be split at its backslashes byte by byte.
static bool CanSplitSafely(const DirJournal *journal, const char *name, int length) {
    if (!journal->doubleByte) return true;
    for (int i = 0; i < length; i++)
        if (static_cast<unsigned char>(name[i]) >= 0x80) return false;
    return true;
}

const int kKeptByFolder = -2;

// Some ten seconds, for file times that come from another machine's clock, or in steps of two seconds.
static const uint64_t kFileClockSlack = 10ull * 10000000ull;

// The earliest time the changes a read holds can have been made: when the read before it began. A link
// journal's reads keep times of their own, so its records can be of any time.
static uint64_t RecordsSince(const DirJournal *journal, const char *linkName) {
    return linkName ? 0 : journal->lastReadStartedAt;
}

// A rename is lost, or records that may have held one, all made after since.
static void LoseRename(DirJournal *journal, uint64_t since) {
    if (journal->renameLostAfter) return;
    journal->renameLostAfter = since > kFileClockSlack ? since - kFileClockSlack : 1;
}

// Records are lost unread, or a rename finds no room: a folder may have been renamed among what is lost.
static void LoseRecords(DirJournal *journal, uint64_t since) {
    journal->untrusted = 1;
    LoseRename(journal, since);
}

static bool IsRename(const FILE_NOTIFY_INFORMATION *record) {
    return record->Action == FILE_ACTION_RENAMED_OLD_NAME || record->Action == FILE_ACTION_RENAMED_NEW_NAME;
}

// Adds one record's name, converted to the ANSI code page, and returns the offset of its flags byte;
// kKeptByFolder when the names are full and the name is kept by its folder (a file created or written);
// -1 when the journal is or becomes untrusted: a name that does not convert exactly, cannot be split
// safely, or does not fit in any way.
static int AddJournalName(DirJournal *journal, const FILE_NOTIFY_INFORMATION *record, const char *linkName) {
    if (journal->untrusted) return -1;
    char converted[kPathBufferSize];
    int start = 0;
    if (linkName) {  // a link journal's names lie below the link
        start = static_cast<int>(TextLength(linkName)) + 1;
        if (start >= kPathBufferSize - 1) start = 0, record = nullptr;
        else CopyText(converted, linkName)[0] = '\\';
    }
    int length = !record || record->FileNameLength == 0
                     ? 0
                     : ConvertName(journal, record, converted + start, kPathBufferSize - 1 - start);
    if (length > 0) length += start;
    if (length <= 0 || !CanSplitSafely(journal, converted, length)) {
        journal->untrusted = 1;
        return -1;
    }
    converted[length] = 0;
    uint8_t flags = FlagsOfAction(record->Action);
    char *known = FindJournalName(journal, converted);
    if (known) {
        known[-1] = static_cast<char>(known[-1] | flags);
        return static_cast<int>(known - 1 - journal->names);
    }
    char *slot = journal->names + journal->namesUsed;
    if (journal->nameCount == kJournalNameMax || journal->namesUsed + length + 2 > kJournalNameBytes) {
        // A removal or a rename must be known by its name: the rules that distrust the journal need them.
        bool plain = record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_MODIFIED;
        if (plain && AddBurstFolder(journal, converted, length)) return kKeptByFolder;
        journal->untrusted = 1;
        return -1;
    }
    CopyText(slot + 1, converted);
    slot[0] = static_cast<char>(flags);
    journal->namesUsed += static_cast<unsigned>(length) + 2;
    journal->nameCount++;
    return static_cast<int>(slot - journal->names);
}

// Pairs a rename's new name with the old name of the record just before it.
static void AddRename(DirJournal *journal, int from, int to, uint64_t since) {
    if (journal->renameCount == kJournalRenameMax) {
        LoseRecords(journal, since);
        return;
    }
    journal->renames[journal->renameCount].from = static_cast<uint16_t>(from);
    journal->renames[journal->renameCount].to = static_cast<uint16_t>(to);
    journal->renameCount++;
}

static const DWORD kRecordHeaderBytes = offsetof(FILE_NOTIFY_INFORMATION, FileName);

// Reads the records of one finished read into the journal's names, below linkName for a link journal's
// records. Every bound is checked against the bytes that remain, so no length or offset the system wrote
// can lead outside them.
static void TakeRecords(DirJournal *journal, const DWORD *records, DWORD room, DWORD bytes, const char *linkName) {
    const char *at = reinterpret_cast<const char *>(records);
    DWORD left = bytes < room ? bytes : room;
    int renamedFrom = -1;
    uint64_t since = RecordsSince(journal, linkName);
    for (;;) {
        const FILE_NOTIFY_INFORMATION *record = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(at);
        if (left < kRecordHeaderBytes || record->FileNameLength > left - kRecordHeaderBytes) {
            LoseRecords(journal, since);  // a record the buffer does not hold whole
            return;
        }
        // Once a record is dropped, the rest are read only for renames among them.
        int offset = AddJournalName(journal, record, linkName);
        if (offset == -1 && IsRename(record)) LoseRename(journal, since);
        if (record->Action == FILE_ACTION_RENAMED_NEW_NAME && renamedFrom >= 0 && offset >= 0)
            AddRename(journal, renamedFrom, offset, since);
        renamedFrom = record->Action == FILE_ACTION_RENAMED_OLD_NAME && offset >= 0 ? offset : -1;
        DWORD next = record->NextEntryOffset;
        if (next == 0) return;
        // Windows aligns records on four bytes; Wine does not, and x86 reads them either way.
        if (next < kRecordHeaderBytes || next >= left) {
            LoseRecords(journal, since);
            return;
        }
        at += next;
        left -= next;
    }
}

bool CollectJournal(DirJournal *journal) {
    DWORD bytes = 0;
    journal->reading = 0;
    if (GetOverlappedResult(journal->directory, &journal->overlapped, &bytes, FALSE)) {
        // An empty read: the system's buffer overflowed, and the changes must be enumerated.
        if (bytes == 0) LoseRecords(journal, RecordsSince(journal, nullptr));
        else TakeRecords(journal, journal->records, journal->recordRoom, bytes, nullptr);
    } else if (GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        LoseRecords(journal, RecordsSince(journal, nullptr));
    } else {
        // The folder was deleted, its volume went away, or the read is refused: trying again would only
        // fail again at once.
        journal->untrusted = 1;
        journal->failed = 1;
        return false;
    }
    return StartJournalRead(journal);
}

// A link journal's read. The event is shared, so it is not reset here: the collection looks at every read.
static bool StartLinkRead(LinkJournal *link) {
    link->reading = StartRead(link->directory, link->records, sizeof link->records, &link->overlapped);
    return link->reading != 0;
}

// The path of the folder an open handle reads, as the system resolves it now, and its length; 0 when it
// cannot tell.
static DWORD ReadFolderPath(HANDLE directory, WCHAR *path, DWORD room) {
    typedef DWORD(WINAPI * ReadFinalPath)(HANDLE, LPWSTR, DWORD, DWORD);
    void *found = FindKernelFunction("GetFinalPathNameByHandleW");
    if (!found) return 0;
    DWORD length = reinterpret_cast<ReadFinalPath>(found)(directory, path, room, 0);
    return length < room ? length : 0;
}

// Under Wine, closing the last journal that reads a folder ends the view into it of every other journal and
// notification above it (the tree's own, for a folder of the tree) until the process opens that folder again:
// the folder is opened once more, and closed at once. On Windows this costs two calls and changes nothing.
static void OpenFolderAgain(const WCHAR *path) {
    HANDLE folder = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
}

// Closes a link journal and frees it once its read has ended. Unless another journal still reads its folder,
// the folder is opened again after the close.
static void CloseLinkJournal(LinkJournal *link, bool folderStillRead = false) {
    WCHAR folder[kPathBufferSize];
    bool openAgain = !folderStillRead && ReadFolderPath(link->directory, folder, kPathBufferSize) > 0;
    if (link->reading) CancelIo(link->directory);
    CloseHandle(link->directory);
    if (openAgain) OpenFolderAgain(folder);
    // The shared event cannot tell this read's end from another's: the read's own status is watched.
    DWORD waited = 0;
    while (link->reading && link->overlapped.Internal == STATUS_PENDING && waited < kJournalCancelWaitMs) {
        Sleep(10);
        waited += 10;
    }
    if (!link->reading || link->overlapped.Internal != STATUS_PENDING) FreeBlock(link);
}

LinkJournal *OpenLinkJournal(ExtenderInstance *instance, MonitoredDir *dir, const char *path, const char *name, int lost) {
    if (!dir->linkEvent) dir->linkEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!dir->linkEvent) return nullptr;
    HANDLE directory = OpenJournalDirectory(path);
    if (directory == INVALID_HANDLE_VALUE) return nullptr;
    WCHAR folder[kPathBufferSize];
    DWORD folderLength = ReadFolderPath(directory, folder, kPathBufferSize);
    unsigned length = TextLength(name);
    unsigned nameBytes = (length + 2) & ~1u;  // the name, its terminator, and a byte to align the folder's path
    unsigned bytes = offsetof(LinkJournal, name) + nameBytes + (folderLength + 1) * sizeof(WCHAR);
    LinkJournal *link = static_cast<LinkJournal *>(AllocBlock(instance, bytes));
    if (HasError(instance)) {
        CloseHandle(directory);
        return nullptr;
    }
    link->next = nullptr;
    link->directory = directory;
    link->overlapped.hEvent = dir->linkEvent;
    link->lost = lost;
    CopyText(link->name, name);
    link->folderPath = nullptr;
    if (folderLength > 0) {
        link->folderPath = reinterpret_cast<WCHAR *>(link->name + nameBytes);
        for (DWORD i = 0; i <= folderLength; i++) link->folderPath[i] = folder[i];
    }
    if (!StartLinkRead(link)) {
        CloseLinkJournal(link);
        return nullptr;
    }
    return link;
}

// Opens the journal of a link after the walk that met it: the next rescan walks the link once more.
static LinkJournal *OpenLinkJournalNow(ExtenderInstance *instance, MonitoredDir *dir, const char *name) {
    if (dir->rootLength + TextLength(name) >= kPathBufferSize) return nullptr;
    CopyText(CopyText(instance->pathBuffer, dir->rootPath), name);
    return OpenLinkJournal(instance, dir, instance->pathBuffer, name, 1);
}

// Takes the journal of the link of this name out of a list; null when the list has none.
static LinkJournal *TakeLinkJournal(LinkJournal **list, const char *name) {
    for (LinkJournal **at = list; *at; at = &(*at)->next) {
        LinkJournal *link = *at;
        if (!SameText(link->name, name)) continue;
        *at = link->next;
        link->next = nullptr;
        return link;
    }
    return nullptr;
}

void CloseLinkJournalList(LinkJournal *list) {
    while (list) {
        LinkJournal *next = list->next;
        CloseLinkJournal(list);
        list = next;
    }
}

void CloseLinkJournals(MonitoredDir *dir) {
    CloseLinkJournalList(dir->linkJournals);
    dir->linkJournals = nullptr;
    if (dir->linkEvent) CloseHandle(dir->linkEvent);
    dir->linkEvent = nullptr;
}

void CloseDirectoryJournal(ExtenderInstance *instance, int index) {
    MonitoredDir *dir = instance->dirs[index];
    CloseLinkJournals(dir);
    if (dir->journal) CloseJournal(dir->journal);
    dir->journal = nullptr;
}

// Whether two link journals read the same folder, by volume and file index.
static bool ReadSameFolder(const LinkJournal *a, const LinkJournal *b) {
    RootIdentity x, y;
    return ReadHandleIdentity(a->directory, &x) && ReadHandleIdentity(b->directory, &y) && SameIdentity(x, y) &&
           (x.indexHigh || x.indexLow);
}

bool LeadToOneFolder(const LinkJournal *a, const LinkJournal *b) {
    if (!a->folderPath || !b->folderPath) return false;
    const WCHAR *x = a->folderPath, *y = b->folderPath;
    for (; *x == *y; x++, y++)
        if (!*x) return true;
    return false;
}

// Of a link's journal from before and the one a walk opened as it entered the link, keeps the one from
// before while the link leads where it led, and else the walk's, which reads the folder it leads to now.
static LinkJournal *KeepOneOf(LinkJournal *before, LinkJournal *walked) {
    if (!before || !walked) return before ? before : walked;
    bool same = ReadSameFolder(before, walked);
    CloseLinkJournal(same ? walked : before, same);
    return same ? before : walked;
}

unsigned CountLinks(const MonitoredDir *dir) {
    unsigned count = 0;
    for (const LinkNode *link = dir->links; link; link = link->next) count++;
    return count;
}

// With more links than a rescan by names walks, every rescan walks the whole tree: their journals would
// serve nothing.
static bool HasFewLinks(const MonitoredDir *dir) {
    unsigned count = CountLinks(dir);
    return count > 0 && count <= kLinkWalkMax;
}

void WatchLinkedFolders(ExtenderInstance *instance, MonitoredDir *dir, LinkJournal **opened) {
    LinkJournal *fresh = *opened;
    *opened = nullptr;
    if (!dir->journal || !HasFewLinks(dir)) {
        CloseLinkJournalList(fresh);
        CloseLinkJournals(dir);
        return;
    }
    LinkJournal *old = dir->linkJournals, *kept = nullptr;
    for (const LinkNode *node = dir->links; node && !HasError(instance); node = node->next) {
        if (node->holdsLinks) continue;  // walked at every rescan: its journal would not see it all
        LinkJournal *link = KeepOneOf(TakeLinkJournal(&old, node->name), TakeLinkJournal(&fresh, node->name));
        if (!link) link = OpenLinkJournalNow(instance, dir, node->name);
        if (!link) continue;
        link->next = kept;
        kept = link;
    }
    CloseLinkJournalList(fresh);
    CloseLinkJournalList(old);
    dir->linkJournals = kept;
}

// Takes one finished read into the directory's journal and starts the next. A link journal that cannot
// be read again stays without a read and counts as lost: its link is walked at every rescan.
static void CollectLinkJournal(DirJournal *journal, LinkJournal *link) {
    DWORD bytes = 0;
    if (GetOverlappedResult(link->directory, &link->overlapped, &bytes, FALSE)) {
        if (bytes == 0) link->lost = 1;  // its buffer overflowed
        else TakeRecords(journal, link->records, sizeof link->records, bytes, link->name);
    } else {
        DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;  // still reading
        link->lost = 1;
        if (error != ERROR_NOTIFY_ENUM_DIR) {
            link->reading = 0;
            return;
        }
    }
    if (!StartLinkRead(link)) link->lost = 1;
}

void CollectLinkJournals(MonitoredDir *dir) {
    if (!dir->linkEvent) return;
    ResetEvent(dir->linkEvent);
    // Starting a read may clear the shared event that another read has just set: passes go on until one
    // finds no finished read, and from then on any read that finishes sets the event again. Reads that go
    // on finishing at once leave the event set for the wait to come back.
    bool any = dir->journal != nullptr;
    for (int pass = 0; any && pass < kLinkCollectPasses; pass++) {
        any = false;
        for (LinkJournal *link = dir->linkJournals; link; link = link->next) {
            if (!link->reading || link->overlapped.Internal == STATUS_PENDING) continue;
            CollectLinkJournal(dir->journal, link);
            any = true;
        }
    }
    if (any) SetEvent(dir->linkEvent);
}

const LinkJournal *JournalAboveName(const MonitoredDir *dir, const char *name) {
    const LinkJournal *above = nullptr;
    unsigned aboveLength = 0;
    for (const LinkJournal *link = dir->linkJournals; link; link = link->next) {
        unsigned length = TextLength(link->name);
        if (length > aboveLength && SameBytes(name, link->name, length) && name[length] == '\\') {
            above = link;
            aboveLength = length;
        }
    }
    return above;
}

const LinkJournal *JournalOfLink(const MonitoredDir *dir, const char *name) {
    for (const LinkJournal *link = dir->linkJournals; link; link = link->next)
        if (SameText(link->name, name)) return link;
    return nullptr;
}
