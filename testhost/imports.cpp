// Import-table hooks: count, fail and bend the system calls the DLL under test makes.
#include "hostinternal.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Fault {
    int target;     // the hook's call number that fails
    DWORD error;
};

struct Action {
    int target;     // the hook's call number before which it runs
    void (*run)();
};

struct HookState {
    int calls = 0;  // since HostResetCounters
    int seen = 0;   // since the module loaded; faults and actions count against it
    DWORD everyCallError = 0;  // when set, every call fails with it
    DWORD lastFailure = 0;     // the error of the last call that failed, since HostResetCounters
    std::vector<Fault> faults;
    std::vector<Action> actions;
};

HookState g_hooks[kHookCount];
// Every block the DLL holds, by the address it was given, with the size it asked for. A fixed block sits
// between two guards of pattern bytes and starts filled with another pattern, so a write past either end
// or a read of memory never written shows.
const SIZE_T kBlockGuard = 16;
const uint8_t kGuardPattern = 0xFD;
const uint8_t kFreshPattern = 0xCB;
const SIZE_T kUnguarded = ~(SIZE_T)0;  // a moveable block: a handle, not an address
std::map<HGLOBAL, SIZE_T> g_blocks;
size_t g_bytesHeld = 0;  // in the fixed blocks of g_blocks
size_t g_peakBytes = 0;  // the most g_bytesHeld reached since HostResetPeakBytes
std::set<HANDLE> g_searches;
std::set<HANDLE> g_notifies;
std::set<HANDLE> g_files;
std::set<HANDLE> g_events;
DWORD g_journalLimit = 0;
DWORD g_journalReadError = 0;  // when set, every journal read the DLL starts ends at once with it

// Short aliases the host plays: journal records name a long name by its alias, and paths resolve an alias
// to its long name, as a file system with 8.3 names does.
struct Alias {
    std::string longName, alias;
};
std::vector<Alias> g_aliases;
// The buffer of each journal read the system accepted, by its OVERLAPPED, so that the records can be
// rewritten once the read has ended.
struct JournalRead {
    HANDLE directory;
    void *buffer;
    DWORD length;
};
std::map<LPOVERLAPPED, JournalRead> g_journalReads;
int g_aliasRecords = 0;  // records named by an alias since HostResetCounters
std::set<std::string> g_patched;
uint32_t g_tickOffset = 0;
bool g_fullPathSet = false;
std::string g_fullPath;
size_t g_longestPattern = 0;
std::vector<std::string> g_patterns;
const size_t kPatternsKept = 100000;

// Conditions of users' machines that the file system here does not show.
bool g_hideShortNames = false;              // a volume without 8.3 aliases
std::vector<std::string> g_deniedFolders;   // folders whose listing is refused, without a trailing backslash
bool g_unstableIdentities = false;          // folder identities that differ at every read
DWORD g_identityCounter = 0;
bool g_hangJournalReads = false;            // journal reads that are accepted and never end
bool g_overflowAsWindows = false;           // an overflowed journal read ends with 0 bytes, not an error

// The virtual tree and its open searches; a search handle is the address of its VirtualSearch.
struct VirtualSearch {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};
std::string g_virtualRoot;   // no trailing backslash; empty when there is no virtual tree
std::string g_virtualWatch;
std::vector<std::string> g_virtualEntries;
std::set<VirtualSearch *> g_virtualSearches;

bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && lstrcmpiA(text.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

WIN32_FIND_DATAA VirtualEntry(const std::string &name, bool directory) {
    WIN32_FIND_DATAA data;
    memset(&data, 0, sizeof data);
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    GetSystemTimeAsFileTime(&data.ftCreationTime);
    data.ftLastWriteTime = data.ftLastAccessTime = data.ftCreationTime;
    data.nFileSizeLow = directory ? 0 : 1;
    lstrcpynA(data.cFileName, name.c_str(), MAX_PATH);
    return data;
}

// The children of a directory of the virtual tree (relative path with a trailing backslash, or empty for
// the root); false when there is no such directory. Called with the host lock held.
bool ListVirtualDirectory(const std::string &directory, VirtualSearch *search) {
    bool exists = directory.empty();
    search->entries.push_back(VirtualEntry(".", true));
    search->entries.push_back(VirtualEntry("..", true));
    for (const std::string &entry : g_virtualEntries) {
        if (entry == directory) exists = true;
        if (entry.size() <= directory.size() || entry.compare(0, directory.size(), directory) != 0) continue;
        std::string rest = entry.substr(directory.size());
        size_t slash = rest.find('\\');
        if (slash == std::string::npos) search->entries.push_back(VirtualEntry(rest, false));
        else if (slash == rest.size() - 1) search->entries.push_back(VirtualEntry(rest.substr(0, slash), true));
    }
    return exists;
}

// Whether a search pattern lies in a folder whose listing is refused (or below one).
bool InDeniedFolder(const std::string &pattern) {
    LockHost();
    std::vector<std::string> denied = g_deniedFolders;
    UnlockHost();
    for (const std::string &folder : denied)
        if (StartsWithNoCase(pattern, folder + "\\")) return true;
    return false;
}

// A search of the virtual tree, or INVALID_HANDLE_VALUE with the error set; false when the pattern is
// not under the virtual root.
bool StartVirtualSearch(const std::string &pattern, LPWIN32_FIND_DATAA data, HANDLE *handle) {
    LockHost();
    std::string root = g_virtualRoot;
    bool ours = !root.empty() && StartsWithNoCase(pattern, root + "\\") && pattern.size() >= root.size() + 2 &&
                pattern.compare(pattern.size() - 2, 2, "\\*") == 0;
    if (!ours) {
        UnlockHost();
        return false;
    }
    std::string directory = pattern.substr(root.size() + 1, pattern.size() - root.size() - 2);
    VirtualSearch *search = new VirtualSearch;
    if (!ListVirtualDirectory(directory, search)) {
        UnlockHost();
        delete search;
        SetLastError(ERROR_PATH_NOT_FOUND);
        *handle = INVALID_HANDLE_VALUE;
        return true;
    }
    g_virtualSearches.insert(search);
    *data = search->entries[search->next++];
    UnlockHost();
    *handle = (HANDLE)search;
    return true;
}

// The next entry of a virtual search; false when the handle is not one.
bool NextVirtualEntry(HANDLE handle, LPWIN32_FIND_DATAA data, BOOL *found) {
    LockHost();
    VirtualSearch *search = (VirtualSearch *)handle;
    if (!g_virtualSearches.count(search)) {
        UnlockHost();
        return false;
    }
    *found = search->next < search->entries.size();
    if (*found) *data = search->entries[search->next++];
    UnlockHost();
    if (!*found) SetLastError(ERROR_NO_MORE_FILES);
    return true;
}

bool CloseVirtualSearch(HANDLE handle) {
    LockHost();
    VirtualSearch *search = (VirtualSearch *)handle;
    bool ours = g_virtualSearches.erase(search) == 1;
    UnlockHost();
    if (ours) delete search;
    return ours;
}

// The real directory to watch in place of path, or path itself.
std::string WatchPathFor(const char *path) {
    LockHost();
    std::string watch = path;
    std::string root = g_virtualRoot;
    if (!root.empty() && (lstrcmpiA(path, root.c_str()) == 0 || lstrcmpiA(path, (root + "\\").c_str()) == 0))
        watch = g_virtualWatch;
    UnlockHost();
    return watch;
}

// Counts one call of the hook; true (with the error to set) when this call is to fail.
bool TakeFault(HostHook hook, DWORD *error) {
    LockHost();
    HookState &state = g_hooks[hook];
    state.calls++;
    state.seen++;
    bool fail = state.everyCallError != 0;
    if (fail) *error = state.everyCallError;
    for (size_t i = 0; i < state.faults.size() && !fail; i++) {
        if (state.faults[i].target == state.seen) {
            *error = state.faults[i].error;
            state.faults.erase(state.faults.begin() + i);
            fail = true;
            break;
        }
    }
    if (fail) state.lastFailure = *error;
    void (*action)() = nullptr;
    for (size_t i = 0; i < state.actions.size(); i++) {
        if (state.actions[i].target == state.seen) {
            action = state.actions[i].run;
            state.actions.erase(state.actions.begin() + i);
            break;
        }
    }
    UnlockHost();
    if (action) action();
    return fail;
}

// Remembers the error of a call that the system failed; the caller's last error stays as it is.
void NoteFailure(HostHook hook) {
    DWORD error = GetLastError();
    LockHost();
    g_hooks[hook].lastFailure = error;
    UnlockHost();
    SetLastError(error);
}

// The path with every component that is an alias (in any case) replaced by its long name.
std::string ResolveAliases(const char *path) {
    LockHost();
    std::vector<Alias> aliases = g_aliases;
    UnlockHost();
    if (aliases.empty()) return path;
    std::string resolved, component;
    for (const char *p = path;; p++) {
        if (*p && *p != '\\') {
            component += *p;
            continue;
        }
        for (const Alias &a : aliases) {
            if (lstrcmpiA(component.c_str(), a.alias.c_str()) != 0) continue;
            component = a.longName;
            break;
        }
        resolved += component;
        component.clear();
        if (!*p) return resolved;
        resolved += '\\';
    }
}

std::wstring Widen(const std::string &text) {
    std::wstring wide(text.size(), L' ');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &wide[0], (int)wide.size());
    wide.resize(length > 0 ? length : 0);
    return wide;
}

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

// The records laid out as the system lays them out, each but the last padded to four bytes.
std::vector<uint8_t> WriteRecords(const std::vector<JournalRecord> &records) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < records.size(); i++) {
        DWORD nameBytes = (DWORD)(records[i].name.size() * sizeof(WCHAR));
        DWORD recordBytes = kRecordHeader + nameBytes;
        DWORD padded = (recordBytes + 3) & ~3u;
        bool last = i + 1 == records.size();
        size_t start = bytes.size();
        bytes.resize(start + (last ? recordBytes : padded), 0);
        FILE_NOTIFY_INFORMATION *r = (FILE_NOTIFY_INFORMATION *)(bytes.data() + start);
        r->NextEntryOffset = last ? 0 : padded;
        r->Action = records[i].action;
        r->FileNameLength = nameBytes;
        memcpy(r->FileName, records[i].name.data(), nameBytes);
    }
    return bytes;
}

// Once a journal read has ended with records, names them by the aliases set; *transferred follows.
void ReportByAliases(LPOVERLAPPED overlapped, LPDWORD transferred) {
    LockHost();
    auto found = g_journalReads.find(overlapped);
    bool known = found != g_journalReads.end();
    JournalRead read = known ? found->second : JournalRead{nullptr, nullptr, 0};
    if (known) g_journalReads.erase(found);
    std::vector<Alias> aliases = g_aliases;
    UnlockHost();
    if (!known || aliases.empty() || *transferred == 0 || *transferred > read.length) return;
    std::vector<JournalRecord> records = ReadRecords((const uint8_t *)read.buffer, *transferred);
    int renamed = 0;
    for (JournalRecord &r : records) {
        std::wstring name = NameByAliases(r.name, aliases);
        if (name != r.name) renamed++;
        r.name = name;
    }
    std::vector<uint8_t> bytes = WriteRecords(records);
    if (bytes.size() > read.length) {
        RecordViolation("the journal records named by their aliases do not fit the DLL's buffer of %lu bytes",
                        (unsigned long)read.length);
        return;
    }
    memcpy(read.buffer, bytes.data(), bytes.size());
    *transferred = (DWORD)bytes.size();
    LockHost();
    g_aliasRecords += renamed;
    UnlockHost();
}

// Adds or removes a handle from a live set; false when removing one that is not there.
bool Track(std::set<HANDLE> &live, HANDLE handle, bool add) {
    LockHost();
    bool ok = true;
    if (add) live.insert(handle);
    else ok = live.erase(handle) == 1;
    UnlockHost();
    return ok;
}

bool IsLive(std::set<HANDLE> &live, HANDLE handle) {
    LockHost();
    bool live_ = live.count(handle) == 1;
    UnlockHost();
    return live_;
}

uint8_t *GuardBase(HGLOBAL block) { return (uint8_t *)block - kBlockGuard; }

bool GuardIntact(const uint8_t *guard) {
    for (SIZE_T i = 0; i < kBlockGuard; i++)
        if (guard[i] != kGuardPattern) return false;
    return true;
}

// Records a violation for each guard of the block that the DLL wrote into. Called with the host lock held.
void CheckGuards(HGLOBAL block, SIZE_T bytes, const char *when) {
    if (bytes == kUnguarded) return;
    uint8_t *base = GuardBase(block);
    if (!GuardIntact(base)) RecordViolation("%s: the DLL wrote before its block of %lu bytes (%p)", when, (unsigned long)bytes, block);
    if (!GuardIntact(base + kBlockGuard + bytes))
        RecordViolation("%s: the DLL wrote past the end of its block of %lu bytes (%p)", when, (unsigned long)bytes, block);
}

// A fixed block of the given size between two guards, or null with the system's error.
void HoldBytes(size_t bytes) {
    g_bytesHeld += bytes;
    if (g_bytesHeld > g_peakBytes) g_peakBytes = g_bytesHeld;
}

HGLOBAL AllocGuarded(UINT flags, SIZE_T bytes) {
    uint8_t *base = (uint8_t *)GlobalAlloc(flags, bytes + 2 * kBlockGuard);
    if (!base) return NULL;
    memset(base, kGuardPattern, kBlockGuard);
    if (!(flags & GMEM_ZEROINIT)) memset(base + kBlockGuard, kFreshPattern, bytes);
    memset(base + kBlockGuard + bytes, kGuardPattern, kBlockGuard);
    return (HGLOBAL)(base + kBlockGuard);
}

HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes) {
    DWORD error;
    if (TakeFault(kHookGlobalAlloc, &error)) {
        SetLastError(error);
        return NULL;
    }
    bool guarded = !(flags & GMEM_MOVEABLE);
    HGLOBAL block = guarded ? AllocGuarded(flags, bytes) : GlobalAlloc(flags, bytes);
    DWORD saved = GetLastError();
    if (block) {
        LockHost();
        g_blocks[block] = guarded ? bytes : kUnguarded;
        if (guarded) HoldBytes(bytes);
        UnlockHost();
    }
    SetLastError(saved);
    return block;
}

// The DLL imports no reallocation today; a guarded block moves into a new guarded one.
HGLOBAL WINAPI HookGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    LockHost();
    auto known = g_blocks.find(block);
    SIZE_T oldBytes = known == g_blocks.end() ? 0 : known->second;
    bool found = known != g_blocks.end();
    UnlockHost();
    if (!found) {
        RecordViolation("GlobalReAlloc of a block that is not allocated (%p)", block);
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (oldBytes == kUnguarded) {
        HGLOBAL moved = GlobalReAlloc(block, bytes, flags);
        DWORD saved = GetLastError();
        if (moved) {
            LockHost();
            g_blocks.erase(block);
            g_blocks[moved] = kUnguarded;
            UnlockHost();
        }
        SetLastError(saved);
        return moved;
    }
    HGLOBAL moved = AllocGuarded(GMEM_FIXED, bytes);
    if (!moved) return NULL;
    memcpy(moved, block, bytes < oldBytes ? bytes : oldBytes);
    LockHost();
    CheckGuards(block, oldBytes, "GlobalReAlloc");
    g_blocks.erase(block);
    g_blocks[moved] = bytes;
    g_bytesHeld -= oldBytes;
    HoldBytes(bytes);
    UnlockHost();
    GlobalFree(GuardBase(block));
    return moved;
}

// A block the host did not see allocated is not handed to the real heap: a double free would corrupt it.
HGLOBAL WINAPI HookGlobalFree(HGLOBAL block) {
    if (!block) return GlobalFree(block);
    LockHost();
    auto known = g_blocks.find(block);
    bool found = known != g_blocks.end();
    SIZE_T bytes = found ? known->second : 0;
    if (found) {
        CheckGuards(block, bytes, "GlobalFree");
        g_blocks.erase(known);
        if (bytes != kUnguarded) g_bytesHeld -= bytes;
    }
    UnlockHost();
    if (!found) {
        RecordViolation("GlobalFree of a block that is not allocated (%p)", block);
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    if (bytes == kUnguarded) return GlobalFree(block);
    return GlobalFree(GuardBase(block)) ? block : NULL;
}

HANDLE WINAPI HookFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    DWORD error;
    if (TakeFault(kHookFindFirstFile, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    LockHost();
    g_longestPattern = std::max(g_longestPattern, strlen(pattern));
    if (g_patterns.size() < kPatternsKept) g_patterns.push_back(pattern);
    UnlockHost();
    std::string resolved = ResolveAliases(pattern);
    HANDLE search;
    if (InDeniedFolder(resolved)) {
        SetLastError(ERROR_ACCESS_DENIED);
        search = INVALID_HANDLE_VALUE;
    } else if (!StartVirtualSearch(resolved, data, &search)) {
        search = FindFirstFileA(resolved.c_str(), data);
    }
    if (search == INVALID_HANDLE_VALUE) NoteFailure(kHookFindFirstFile);
    DWORD saved = GetLastError();
    if (search != INVALID_HANDLE_VALUE) Track(g_searches, search, true);
    SetLastError(saved);
    return search;
}

BOOL WINAPI HookFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
    DWORD error;
    if (TakeFault(kHookFindNextFile, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsLive(g_searches, search)) RecordViolation("FindNextFileA on a search handle that is not open (%p)", search);
    BOOL found;
    if (NextVirtualEntry(search, data, &found)) return found;
    return FindNextFileA(search, data);
}

std::string Narrow(const WCHAR *text) {
    int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], (int)narrow.size(), nullptr, nullptr);
    narrow.resize(strlen(narrow.c_str()));
    return narrow;
}

void WidenFindData(const WIN32_FIND_DATAA &from, LPWIN32_FIND_DATAW to) {
    memset(to, 0, sizeof *to);
    to->dwFileAttributes = from.dwFileAttributes;
    to->ftCreationTime = from.ftCreationTime;
    to->ftLastAccessTime = from.ftLastAccessTime;
    to->ftLastWriteTime = from.ftLastWriteTime;
    to->nFileSizeHigh = from.nFileSizeHigh;
    to->nFileSizeLow = from.nFileSizeLow;
    MultiByteToWideChar(CP_ACP, 0, from.cFileName, -1, to->cFileName, MAX_PATH);
    MultiByteToWideChar(CP_ACP, 0, from.cAlternateFileName, -1, to->cAlternateFileName, 14);
}

void HideShortName(LPWIN32_FIND_DATAW data) {
    LockHost();
    bool hide = g_hideShortNames;
    UnlockHost();
    if (hide) data->cAlternateFileName[0] = 0;
}

// The wide forms go to the system with the pattern as the DLL gave it, so that names outside the ANSI code
// page reach the file system exactly; the pattern kept for the tests, the aliases and the virtual tree
// work on its ANSI form.
HANDLE WINAPI HookFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    DWORD error;
    if (TakeFault(kHookFindFirstFile, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::string narrow = Narrow(pattern);
    LockHost();
    g_longestPattern = std::max(g_longestPattern, narrow.size());
    if (g_patterns.size() < kPatternsKept) g_patterns.push_back(narrow);
    bool aliases = !g_aliases.empty();
    UnlockHost();
    std::string resolved = ResolveAliases(narrow.c_str());
    HANDLE search;
    WIN32_FIND_DATAA virtualData;
    if (InDeniedFolder(resolved)) {
        SetLastError(ERROR_ACCESS_DENIED);
        search = INVALID_HANDLE_VALUE;
    } else if (StartVirtualSearch(resolved, &virtualData, &search)) {
        if (search != INVALID_HANDLE_VALUE) WidenFindData(virtualData, data);
    } else {
        search = FindFirstFileW(aliases ? Widen(resolved).c_str() : pattern, data);
    }
    if (search != INVALID_HANDLE_VALUE) HideShortName(data);
    if (search == INVALID_HANDLE_VALUE) NoteFailure(kHookFindFirstFile);
    DWORD saved = GetLastError();
    if (search != INVALID_HANDLE_VALUE) Track(g_searches, search, true);
    SetLastError(saved);
    return search;
}

BOOL WINAPI HookFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) {
    DWORD error;
    if (TakeFault(kHookFindNextFile, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsLive(g_searches, search)) RecordViolation("FindNextFileW on a search handle that is not open (%p)", search);
    BOOL found;
    WIN32_FIND_DATAA virtualData;
    if (NextVirtualEntry(search, &virtualData, &found)) {
        if (found) WidenFindData(virtualData, data);
        return found;
    }
    BOOL next = FindNextFileW(search, data);
    if (next) HideShortName(data);
    return next;
}

BOOL WINAPI HookFindClose(HANDLE search) {
    DWORD error;
    if (TakeFault(kHookFindClose, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!Track(g_searches, search, false)) {
        RecordViolation("FindClose of a search handle that is not open (%p)", search);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (CloseVirtualSearch(search)) return TRUE;
    return FindClose(search);
}

HANDLE WINAPI HookFindFirstChangeNotificationA(LPCSTR path, BOOL subtree, DWORD filter) {
    DWORD error;
    if (TakeFault(kHookFindFirstChangeNotificationA, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE notify = FindFirstChangeNotificationA(WatchPathFor(path).c_str(), subtree, filter);
    if (notify == INVALID_HANDLE_VALUE) NoteFailure(kHookFindFirstChangeNotificationA);
    DWORD saved = GetLastError();
    if (notify != INVALID_HANDLE_VALUE) Track(g_notifies, notify, true);
    SetLastError(saved);
    return notify;
}

BOOL WINAPI HookFindNextChangeNotification(HANDLE notify) {
    DWORD error;
    if (TakeFault(kHookFindNextChangeNotification, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsLive(g_notifies, notify))
        RecordViolation("FindNextChangeNotification on a handle that is not open (%p)", notify);
    return FindNextChangeNotification(notify);
}

BOOL WINAPI HookFindCloseChangeNotification(HANDLE notify) {
    if (!Track(g_notifies, notify, false)) {
        RecordViolation("FindCloseChangeNotification of a handle that is not open (%p)", notify);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FindCloseChangeNotification(notify);
}

HANDLE WINAPI HookCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    DWORD error;
    if (TakeFault(kHookCreateFileA, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::string resolved = WatchPathFor(ResolveAliases(path).c_str());
    HANDLE file = CreateFileA(resolved.c_str(), access, share, security, disposition, flags, templateFile);
    if (file == INVALID_HANDLE_VALUE) NoteFailure(kHookCreateFileA);
    DWORD saved = GetLastError();
    if (file != INVALID_HANDLE_VALUE) Track(g_files, file, true);
    SetLastError(saved);
    return file;
}

HANDLE WINAPI HookCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    DWORD error;
    if (TakeFault(kHookCreateEventA, &error)) {
        SetLastError(error);
        return NULL;
    }
    HANDLE event = CreateEventA(security, manualReset, initialState, name);
    DWORD saved = GetLastError();
    if (event) Track(g_events, event, true);
    SetLastError(saved);
    return event;
}

// Forgets the reads of a directory handle that is being closed: they end with it.
void ForgetJournalReads(HANDLE directory) {
    LockHost();
    for (auto read = g_journalReads.begin(); read != g_journalReads.end();) {
        if (read->second.directory == directory) read = g_journalReads.erase(read);
        else ++read;
    }
    UnlockHost();
}

// A handle the host did not see opened is not handed to the system: it may be another owner's by now.
BOOL WINAPI HookCloseHandle(HANDLE handle) {
    if (!Track(g_files, handle, false) && !Track(g_events, handle, false)) {
        RecordViolation("CloseHandle of a handle that is not open (%p)", handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ForgetJournalReads(handle);
    return CloseHandle(handle);
}

DWORD JournalReadError() {
    LockHost();
    DWORD error = g_journalReadError;
    UnlockHost();
    return error;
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
    if (ended) ReportByAliases(overlapped, transferred);
    LockHost();
    bool asWindows = g_overflowAsWindows;
    UnlockHost();
    if (!ended && asWindows && GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        *transferred = 0;
        return TRUE;
    }
    return ended;
}

BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    BOOL read = GetFileInformationByHandle(file, information);
    LockHost();
    if (read && g_unstableIdentities && (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        information->nFileIndexLow = ++g_identityCounter;
    UnlockHost();
    return read;
}

DWORD WINAPI HookGetFileAttributesA(LPCSTR path) {
    return GetFileAttributesA(ResolveAliases(path).c_str());
}

DWORD WINAPI HookGetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart) {
    DWORD error;
    if (TakeFault(kHookGetFullPathNameA, &error)) {
        SetLastError(error);
        return 0;
    }
    LockHost();
    bool override_ = g_fullPathSet;
    std::string text = g_fullPath;
    g_fullPathSet = false;
    UnlockHost();
    if (!override_) {
        DWORD length = GetFullPathNameA(name, size, buffer, filePart);
        if (length == 0) NoteFailure(kHookGetFullPathNameA);
        return length;
    }
    DWORD length = (DWORD)text.size();
    if (length + 1 > size) return length + 1;
    memcpy(buffer, text.c_str(), length + 1);
    if (filePart) {
        char *slash = strrchr(buffer, '\\');
        *filePart = slash && slash[1] ? slash + 1 : NULL;
    }
    return length;
}

DWORD WINAPI HookMsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms, DWORD mask) {
    DWORD error;
    if (TakeFault(kHookMsgWaitForMultipleObjects, &error)) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    return MsgWaitForMultipleObjects(count, handles, all, ms, mask);
}

BOOL WINAPI HookFileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local) {
    DWORD error;
    if (TakeFault(kHookFileTimeToLocalFileTime, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return FileTimeToLocalFileTime(utc, local);
}

BOOL WINAPI HookFileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME system) {
    DWORD error;
    if (TakeFault(kHookFileTimeToSystemTime, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return FileTimeToSystemTime(time, system);
}

DWORD WINAPI HookGetTickCount() {
    return GetTickCount() + g_tickOffset;
}

struct Replacement {
    const char *name;
    void *hook;
};

const Replacement kReplacements[] = {
    {"GlobalAlloc", (void *)HookGlobalAlloc},
    {"GlobalReAlloc", (void *)HookGlobalReAlloc},
    {"GlobalFree", (void *)HookGlobalFree},
    {"FindFirstFileA", (void *)HookFindFirstFileA},
    {"FindNextFileA", (void *)HookFindNextFileA},
    {"FindFirstFileW", (void *)HookFindFirstFileW},
    {"FindNextFileW", (void *)HookFindNextFileW},
    {"FindClose", (void *)HookFindClose},
    {"FindFirstChangeNotificationA", (void *)HookFindFirstChangeNotificationA},
    {"FindNextChangeNotification", (void *)HookFindNextChangeNotification},
    {"FindCloseChangeNotification", (void *)HookFindCloseChangeNotification},
    {"GetFullPathNameA", (void *)HookGetFullPathNameA},
    {"CreateFileA", (void *)HookCreateFileA},
    {"CreateEventA", (void *)HookCreateEventA},
    {"CloseHandle", (void *)HookCloseHandle},
    {"ReadDirectoryChangesW", (void *)HookReadDirectoryChangesW},
    {"GetOverlappedResult", (void *)HookGetOverlappedResult},
    {"GetFileAttributesA", (void *)HookGetFileAttributesA},
    {"GetFileInformationByHandle", (void *)HookGetFileInformationByHandle},
    {"MsgWaitForMultipleObjects", (void *)HookMsgWaitForMultipleObjects},
    {"FileTimeToLocalFileTime", (void *)HookFileTimeToLocalFileTime},
    {"FileTimeToSystemTime", (void *)HookFileTimeToSystemTime},
    {"GetTickCount", (void *)HookGetTickCount},
};

void *ReplacementFor(const char *name) {
    for (const Replacement &r : kReplacements)
        if (strcmp(r.name, name) == 0) return r.hook;
    return nullptr;
}

bool WriteSlot(IMAGE_THUNK_DATA32 *slot, void *hook) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    slot->u1.Function = (DWORD)(uintptr_t)hook;
    DWORD ignored;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return true;
}

}  // namespace

void PatchImports(HMODULE module) {
    uint8_t *base = (uint8_t *)module;
    IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
    IMAGE_NT_HEADERS32 *nt = (IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name; d++) {
        const char *dll = (const char *)(base + d->Name);
        if (lstrcmpiA(dll, "KERNEL32.dll") != 0 && lstrcmpiA(dll, "USER32.dll") != 0) continue;
        if (!d->OriginalFirstThunk) {
            RecordViolation("%s imports have no name table; not patched", dll);
            continue;
        }
        IMAGE_THUNK_DATA32 *names = (IMAGE_THUNK_DATA32 *)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *slots = (IMAGE_THUNK_DATA32 *)(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData; i++) {
            if (IMAGE_SNAP_BY_ORDINAL32(names[i].u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME *byName = (IMAGE_IMPORT_BY_NAME *)(base + names[i].u1.AddressOfData);
            const char *name = (const char *)byName->Name;
            void *hook = ReplacementFor(name);
            if (!hook) continue;
            if (WriteSlot(&slots[i], hook)) g_patched.insert(name);
            else RecordViolation("could not patch the import of %s: error %lu", name, GetLastError());
        }
    }
}

void ResetImportState() {
    LockHost();
    for (HookState &state : g_hooks) state = HookState();
    g_blocks.clear();
    g_bytesHeld = 0;
    g_peakBytes = 0;
    g_searches.clear();
    g_notifies.clear();
    g_files.clear();
    g_events.clear();
    g_journalLimit = 0;
    g_journalReadError = 0;
    g_aliases.clear();
    g_hideShortNames = false;
    g_deniedFolders.clear();
    g_unstableIdentities = false;
    g_hangJournalReads = false;
    g_overflowAsWindows = false;
    g_journalReads.clear();
    g_aliasRecords = 0;
    g_patched.clear();
    for (VirtualSearch *search : g_virtualSearches) delete search;
    g_virtualSearches.clear();
    g_virtualRoot.clear();
    g_longestPattern = 0;
    g_patterns.clear();
    g_tickOffset = 0;
    g_fullPathSet = false;
    UnlockHost();
}

void ResetImportCounters() {
    LockHost();
    for (HookState &state : g_hooks) {
        state.calls = 0;
        state.lastFailure = 0;
    }
    g_aliasRecords = 0;
    g_longestPattern = 0;
    g_patterns.clear();
    UnlockHost();
}

void ClearImportFaults() {
    LockHost();
    for (HookState &state : g_hooks) {
        state.faults.clear();
        state.actions.clear();
        state.everyCallError = 0;
    }
    g_journalLimit = 0;
    g_journalReadError = 0;
    g_aliases.clear();
    g_hideShortNames = false;
    g_deniedFolders.clear();
    g_unstableIdentities = false;
    g_hangJournalReads = false;
    g_overflowAsWindows = false;
    g_tickOffset = 0;
    g_fullPathSet = false;
    UnlockHost();
}

bool HostImportPatched(const char *function) {
    LockHost();
    bool patched = g_patched.count(function) == 1;
    UnlockHost();
    return patched;
}

void CheckLiveBlocks(const char *when) {
    LockHost();
    for (const auto &block : g_blocks) CheckGuards(block.first, block.second, when);
    UnlockHost();
}

int HostBlocksOutstanding() {
    LockHost();
    int n = (int)g_blocks.size();
    UnlockHost();
    return n;
}

size_t HostBytesOutstanding() {
    LockHost();
    size_t bytes = 0;
    for (const auto &block : g_blocks)
        if (block.second != kUnguarded) bytes += block.second;
    UnlockHost();
    return bytes;
}

size_t HostPeakBytes() {
    LockHost();
    size_t peak = g_peakBytes;
    UnlockHost();
    return peak;
}

void HostResetPeakBytes() {
    LockHost();
    g_peakBytes = g_bytesHeld;
    UnlockHost();
}

int HostAllocations() {
    return HostCalls(kHookGlobalAlloc);
}

int HostSearchHandlesOpen() {
    LockHost();
    int n = (int)g_searches.size();
    UnlockHost();
    return n;
}

int HostNotifyHandlesOpen() {
    LockHost();
    int n = (int)g_notifies.size();
    UnlockHost();
    return n;
}

int HostFileHandlesOpen() {
    LockHost();
    int n = (int)g_files.size();
    UnlockHost();
    return n;
}

int HostEventHandlesOpen() {
    LockHost();
    int n = (int)g_events.size();
    UnlockHost();
    return n;
}

void HostSetJournalBufferLimit(DWORD bytes) {
    LockHost();
    g_journalLimit = bytes;
    UnlockHost();
}

void HostFailCall(HostHook hook, int nth, DWORD error) {
    if (hook < 0 || hook >= kHookCount || nth <= 0) return;
    LockHost();
    HookState &state = g_hooks[hook];
    state.faults.push_back(Fault{state.seen + nth, error});
    UnlockHost();
}

void HostFailEveryCall(HostHook hook, DWORD error) {
    if (hook < 0 || hook >= kHookCount) return;
    LockHost();
    g_hooks[hook].everyCallError = error;
    UnlockHost();
}

void HostReportNameAs(const char *longName, const char *alias) {
    LockHost();
    g_aliases.push_back(Alias{longName, alias});
    UnlockHost();
}

int HostRecordsNamedByAlias() {
    LockHost();
    int n = g_aliasRecords;
    UnlockHost();
    return n;
}

DWORD HostLastFailure(HostHook hook) {
    if (hook < 0 || hook >= kHookCount) return 0;
    LockHost();
    DWORD error = g_hooks[hook].lastFailure;
    UnlockHost();
    return error;
}

void HostFailJournalReadsAtOnce(DWORD error) {
    LockHost();
    g_journalReadError = error;
    UnlockHost();
}

void HostRunBefore(HostHook hook, int nth, void (*action)()) {
    if (hook < 0 || hook >= kHookCount || nth <= 0 || !action) return;
    LockHost();
    HookState &state = g_hooks[hook];
    state.actions.push_back(Action{state.seen + nth, action});
    UnlockHost();
}

void HostFailAllocationAt(int nth) {
    HostFailCall(kHookGlobalAlloc, nth, ERROR_NOT_ENOUGH_MEMORY);
}

int HostCalls(HostHook hook) {
    if (hook < 0 || hook >= kHookCount) return 0;
    LockHost();
    int n = g_hooks[hook].calls;
    UnlockHost();
    return n;
}

void HostSetTickOffset(uint32_t offset) {
    LockHost();
    g_tickOffset = offset;
    UnlockHost();
}

void HostSetTickCount(uint32_t now) {
    HostSetTickOffset(now - GetTickCount());
}

void HostSetFullPathResult(const char *text) {
    LockHost();
    g_fullPathSet = text != nullptr;
    g_fullPath = text ? text : "";
    UnlockHost();
}

void HostSetVirtualTree(const std::string &root, const std::string &watchPath, const std::vector<std::string> &entries) {
    LockHost();
    g_virtualRoot = root;
    g_virtualWatch = watchPath;
    g_virtualEntries = entries;
    UnlockHost();
}

void HostClearVirtualTree() {
    LockHost();
    g_virtualRoot.clear();
    g_virtualEntries.clear();
    UnlockHost();
}

size_t HostLongestSearchPattern() {
    LockHost();
    size_t longest = g_longestPattern;
    UnlockHost();
    return longest;
}

std::vector<std::string> HostSearchPatterns() {
    LockHost();
    std::vector<std::string> patterns = g_patterns;
    UnlockHost();
    return patterns;
}

void HostForgetSearchPatterns() {
    LockHost();
    std::vector<std::string>().swap(g_patterns);
    UnlockHost();
}

void HostHideShortNames() {
    LockHost();
    g_hideShortNames = true;
    UnlockHost();
}

void HostDenyFolder(const std::string &folder) {
    LockHost();
    g_deniedFolders.push_back(folder);
    UnlockHost();
}

void HostMakeIdentitiesUnstable() {
    LockHost();
    g_unstableIdentities = true;
    UnlockHost();
}

void HostOverflowJournalsAsWindowsDoes() {
    LockHost();
    g_overflowAsWindows = true;
    UnlockHost();
}

void HostHangJournalReads() {
    LockHost();
    g_hangJournalReads = true;
    UnlockHost();
}

int HostFreeBlocksLeftBehind() {
    LockHost();
    std::map<HGLOBAL, SIZE_T> blocks;
    blocks.swap(g_blocks);
    UnlockHost();
    for (const auto &block : blocks) GlobalFree(block.second == kUnguarded ? block.first : (HGLOBAL)GuardBase(block.first));
    return (int)blocks.size();
}
