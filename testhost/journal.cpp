// The DLL's change journal: ReadDirectoryChangesW and GetOverlappedResult, with the records rewritten by the
// aliases set, records the system never delivers, and the buffer limit, read errors, hung reads and
// overflows the tests set.
#include "hooks.h"

#include <stddef.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

DWORD g_journalLimit = 0;
DWORD g_journalReadError = 0;  // when set, every journal read the DLL starts ends at once with it

// The buffer of each journal read the system accepted, by its OVERLAPPED, so that the records can be
// rewritten once the read has ended.
struct JournalRead {
    HANDLE directory;
    void *buffer;
    DWORD length;
};
std::map<LPOVERLAPPED, JournalRead> g_journalReads;
int g_aliasRecords = 0;  // records named by an alias since HostResetCounters

// Records the system never delivers: a name (the whole relative path, in any case) and an action, 0 for any.
struct DroppedRecord {
    std::wstring name;
    DWORD action;
};
std::vector<DroppedRecord> g_droppedRecords;

// Conditions of users' machines that the file system here does not show.
bool g_hangJournalReads = false;            // journal reads that are accepted and never end
bool g_overflowAsWindows = false;           // an overflowed journal read ends with 0 bytes, not an error
bool g_lastRecordPointsPast = false;        // a read's last record points past the bytes it delivered

// A journal record's name with every component that is a long name with an alias (in any case) replaced
// by that alias.
std::wstring NameByAliases(const std::wstring &name, const std::vector<Alias> &aliases) {
    std::wstring reported, component;
    for (size_t i = 0;; i++) {
        if (i < name.size() && name[i] != L'\\') {
            component += name[i];
            continue;
        }
        for (const Alias &a : aliases) {
            if (lstrcmpiW(component.c_str(), Widen(a.longName).c_str()) != 0) continue;
            component = Widen(a.alias);
            break;
        }
        reported += component;
        component.clear();
        if (i == name.size()) return reported;
        reported += L'\\';
    }
}

struct JournalRecord {
    DWORD action;
    std::wstring name;
};

const DWORD kRecordHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);

// The records of a finished read, as far as they lie whole in its bytes.
std::vector<JournalRecord> ReadRecords(const uint8_t *buffer, DWORD bytes) {
    std::vector<JournalRecord> records;
    for (DWORD at = 0; bytes - at >= kRecordHeader;) {
        const FILE_NOTIFY_INFORMATION *r = (const FILE_NOTIFY_INFORMATION *)(buffer + at);
        if (r->FileNameLength > bytes - at - kRecordHeader) break;
        records.push_back(JournalRecord{r->Action, std::wstring(r->FileName, r->FileNameLength / sizeof(WCHAR))});
        if (r->NextEntryOffset == 0 || r->NextEntryOffset >= bytes - at) break;
        at += r->NextEntryOffset;
    }
    return records;
}

// The records laid out as the system lays them out, each but the last padded to four bytes. With lastPointsPast,
// the last record gives the offset of a record after it, four bytes past the bytes laid out.
std::vector<uint8_t> WriteRecords(const std::vector<JournalRecord> &records, bool lastPointsPast) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < records.size(); i++) {
        DWORD nameBytes = (DWORD)(records[i].name.size() * sizeof(WCHAR));
        DWORD recordBytes = kRecordHeader + nameBytes;
        DWORD padded = (recordBytes + 3) & ~3u;
        bool last = i + 1 == records.size();
        size_t start = bytes.size();
        bytes.resize(start + (last ? recordBytes : padded), 0);
        FILE_NOTIFY_INFORMATION *r = (FILE_NOTIFY_INFORMATION *)(bytes.data() + start);
        r->NextEntryOffset = !last ? padded : lastPointsPast ? recordBytes + 4 : 0;
        r->Action = records[i].action;
        r->FileNameLength = nameBytes;
        memcpy(r->FileName, records[i].name.data(), nameBytes);
    }
    return bytes;
}

bool IsDropped(const JournalRecord &record, const std::vector<DroppedRecord> &dropped) {
    for (const DroppedRecord &d : dropped)
        if ((d.action == 0 || d.action == record.action) && lstrcmpiW(d.name.c_str(), record.name.c_str()) == 0)
            return true;
    return false;
}

// Once a journal read has ended with records, leaves out the records the system never delivers and names
// the rest by the aliases set; *transferred follows. A read left with no record ends as an overflow does
// on Windows, with no bytes: its event was already set.
void RewriteRecords(LPOVERLAPPED overlapped, LPDWORD transferred) {
    LockHost();
    auto found = g_journalReads.find(overlapped);
    bool known = found != g_journalReads.end();
    JournalRead read = known ? found->second : JournalRead{nullptr, nullptr, 0};
    if (known) g_journalReads.erase(found);
    std::vector<Alias> aliases = g_aliases;
    std::vector<DroppedRecord> dropped = g_droppedRecords;
    bool pointsPast = g_lastRecordPointsPast;
    UnlockHost();
    if (!known || (aliases.empty() && dropped.empty() && !pointsPast) || *transferred == 0 || *transferred > read.length)
        return;
    std::vector<JournalRecord> records = ReadRecords((const uint8_t *)read.buffer, *transferred), kept;
    int renamed = 0;
    for (JournalRecord &r : records) {
        if (IsDropped(r, dropped)) continue;
        std::wstring name = NameByAliases(r.name, aliases);
        if (name != r.name) renamed++;
        kept.push_back(JournalRecord{r.action, name});
    }
    if (kept.empty()) {
        *transferred = 0;
        return;
    }
    std::vector<uint8_t> bytes = WriteRecords(kept, pointsPast);
    if (bytes.size() > read.length) {
        RecordViolation("the journal records named by their aliases do not fit the DLL's buffer of %lu bytes",
                        (unsigned long)read.length);
        return;
    }
    memcpy(read.buffer, bytes.data(), bytes.size());
    *transferred = (DWORD)bytes.size();
    if (pointsPast) {  // where the last record points, a whole record of an earlier read, as a reused buffer holds
        std::vector<uint8_t> stale = WriteRecords({kept.back()}, false);
        size_t at = bytes.size() + 4;
        if (at + stale.size() <= read.length) memcpy((uint8_t *)read.buffer + at, stale.data(), stale.size());
    }
    LockHost();
    g_aliasRecords += renamed;
    UnlockHost();
}

DWORD JournalReadError() {
    LockHost();
    DWORD error = g_journalReadError;
    UnlockHost();
    return error;
}

}  // namespace

void ForgetJournalReads(HANDLE directory) {
    LockHost();
    for (auto read = g_journalReads.begin(); read != g_journalReads.end();) {
        if (read->second.directory == directory) read = g_journalReads.erase(read);
        else ++read;
    }
    UnlockHost();
}

BOOL WINAPI HookReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter,
                                      LPDWORD returned, LPOVERLAPPED overlapped,
                                      LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    DWORD error;
    if (TakeFault(kHookReadDirectoryChangesW, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsLive(g_files, directory))
        RecordViolation("ReadDirectoryChangesW on a handle that is not open (%p)", directory);
    LockHost();
    DWORD limit = g_journalLimit;
    UnlockHost();
    if (limit && limit < length) length = limit;
    LockHost();
    bool hang = g_hangJournalReads;
    UnlockHost();
    if (hang && overlapped) return TRUE;  // accepted; it never ends, and its cancellation does not end it
    if (JournalReadError() && overlapped) {
        overlapped->Internal = 0xC0000001;  // accepted, and ended at once (STATUS_UNSUCCESSFUL): its result is the error
        SetEvent(overlapped->hEvent);
        return TRUE;
    }
    BOOL started = ReadDirectoryChangesW(directory, buffer, length, subtree, filter, returned, overlapped, routine);
    DWORD saved = GetLastError();
    if (started && overlapped) {
        LockHost();
        g_journalReads[overlapped] = JournalRead{directory, buffer, length};
        UnlockHost();
    }
    SetLastError(saved);
    return started;
}

BOOL WINAPI HookGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    DWORD error;
    if (TakeFault(kHookGetOverlappedResult, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsLive(g_files, file)) RecordViolation("GetOverlappedResult on a handle that is not open (%p)", file);
    if (DWORD readError = JournalReadError()) {
        *transferred = 0;
        SetLastError(readError);
        return FALSE;
    }
    BOOL ended = GetOverlappedResult(file, overlapped, transferred, wait);
    if (ended) RewriteRecords(overlapped, transferred);
    LockHost();
    bool asWindows = g_overflowAsWindows;
    UnlockHost();
    if (!ended && asWindows && GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        *transferred = 0;
        return TRUE;
    }
    return ended;
}

void ResetJournalState() {
    g_journalReads.clear();
    ResetJournalCounters();
    ClearJournalFaults();
}

void ResetJournalCounters() {
    g_aliasRecords = 0;
}

void ClearJournalFaults() {
    g_journalLimit = 0;
    g_journalReadError = 0;
    g_hangJournalReads = false;
    g_overflowAsWindows = false;
    g_lastRecordPointsPast = false;
    g_droppedRecords.clear();
}

void HostSetJournalBufferLimit(DWORD bytes) {
    LockHost();
    g_journalLimit = bytes;
    UnlockHost();
}

void HostDropJournalRecords(const char *name, DWORD action) {
    LockHost();
    g_droppedRecords.push_back(DroppedRecord{Widen(name), action});
    UnlockHost();
}

int HostRecordsNamedByAlias() {
    LockHost();
    int n = g_aliasRecords;
    UnlockHost();
    return n;
}

bool HostJournalReadUnderWay(const OVERLAPPED *overlapped) {
    LockHost();
    bool underWay = g_journalReads.count(const_cast<LPOVERLAPPED>(overlapped)) != 0;
    UnlockHost();
    return underWay;
}

void HostFailJournalReadsAtOnce(DWORD error) {
    LockHost();
    g_journalReadError = error;
    UnlockHost();
}

void HostOverflowJournalsAsWindowsDoes() {
    LockHost();
    g_overflowAsWindows = true;
    UnlockHost();
}

void HostPointLastRecordPastTheBytes() {
    LockHost();
    g_lastRecordPointsPast = true;
    UnlockHost();
}

void HostHangJournalReads() {
    LockHost();
    g_hangJournalReads = true;
    UnlockHost();
}
