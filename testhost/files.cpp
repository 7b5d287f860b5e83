// The DLL's files and searches: FindFirstFile, FindNextFile, CreateFileA, CreateFileW and the path functions, on the
// real file system or the virtual tree, with the aliases, denied folders and other conditions the tests set.
#include "hooks.h"

#include <string.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

// Stands between the DLL and the system's file calls, so that tests can fail, redirect and record
// them. A hook that can be made to fail asks TakeFault first, and a planned failure returns before
// anything else is done. A search then has its aliases resolved and is refused by a denied folder,
// answered from the virtual tree or passed to the system, in that order. Handles that open join
// g_searches or g_files, which shows those left open or misused. Hooks and Host functions reach
// the settings under the host lock; ResetFileState and its two helpers take none.
std::set<HANDLE> g_files;
std::vector<Alias> g_aliases;

namespace {

// Holds real and virtual search handles alike, so one check covers both kinds.
std::set<HANDLE> g_searches;
// Set for one call only: the next HookGetFullPathNameA that is not made to fail uses g_fullPath
// and clears this.
bool g_fullPathSet = false;
std::string g_fullPath;
size_t g_longestPattern = 0;
// Search patterns as the DLL gave them, before aliases are resolved, in ANSI form.
std::vector<std::string> g_patterns;
// Bounds the memory a long run takes; g_longestPattern goes on being updated once the list is
// full.
const size_t kPatternsKept = 100000;

// Conditions of users' machines that the file system here does not show.
bool g_hideShortNames = false;              // a volume without 8.3 aliases
bool g_placeholderFolders = false;          // every folder a cloud placeholder, a reparse point of its own kind
// Folders whose listing fails (without a trailing backslash), each with its error.
std::vector<std::pair<std::string, DWORD>> g_deniedFolders;
bool g_unstableIdentities = false;          // folder identities that differ at every read
// Compared byte for byte, so a name must be given in its exact case.
std::set<std::string> g_hiddenFunctions;    // system functions GetProcAddress does not find
DWORD g_identityCounter = 0;

// The virtual tree and its open searches; a search handle is the address of its VirtualSearch.
struct VirtualSearch {
    // A copy made when the search starts, so changing or clearing the tree does not disturb a
    // search already open.
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};
std::string g_virtualRoot;   // no trailing backslash; empty when there is no virtual tree
// The real directory opened in place of the virtual root, which need not exist on disk.
std::string g_virtualWatch;
// Paths relative to the root; a folder ends with a backslash and a file does not.
std::vector<std::string> g_virtualEntries;
std::set<VirtualSearch *> g_virtualSearches;

// The length test comes first, so a text shorter than the prefix never matches.
bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && lstrcmpiA(text.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

WIN32_FIND_DATAA VirtualEntry(const std::string &name, bool directory) {
    WIN32_FIND_DATAA data;
    memset(&data, 0, sizeof data);
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Times are those of the listing, not of the entry: a later listing of the same tree gives
    // later ones.
    GetSystemTimeAsFileTime(&data.ftCreationTime);
    data.ftLastWriteTime = data.ftLastAccessTime = data.ftCreationTime;
    data.nFileSizeLow = directory ? 0 : 1;
    // Cuts a longer name to MAX_PATH - 1 characters and always terminates it.
    lstrcpynA(data.cFileName, name.c_str(), MAX_PATH);
    return data;
}

// The children of a directory of the virtual tree (relative path with a trailing backslash, or empty for
// the root); false when there is no such directory. Called with the host lock held.
bool ListVirtualDirectory(const std::string &directory, VirtualSearch *search) {
    // The root exists even with no entries; any other directory needs its own entry, found below.
    bool exists = directory.empty();
    search->entries.push_back(VirtualEntry(".", true));
    search->entries.push_back(VirtualEntry("..", true));
    for (const std::string &entry : g_virtualEntries) {
        if (entry == directory) exists = true;
        // Skips the directory itself and whatever is not below it. The trailing backslash in
        // directory keeps "ab\x" out of a listing of "a\".
        if (entry.size() <= directory.size() || entry.compare(0, directory.size(), directory) != 0) continue;
        std::string rest = entry.substr(directory.size());
        size_t slash = rest.find('\\');
        // Only direct children are listed. For directory "a\", the entry "a\x" leaves "x", a file;
        // "a\b\" leaves "b\", whose only backslash is its last character, a folder; "a\b\y" leaves
        // "b\y" and is passed over. A folder without an entry of its own is therefore not listed,
        // even when files below it are.
        if (slash == std::string::npos) search->entries.push_back(VirtualEntry(rest, false));
        else if (slash == rest.size() - 1) search->entries.push_back(VirtualEntry(rest.substr(0, slash), true));
    }
    return exists;
}

// Whether a search pattern lies in a folder whose listing fails (or below one); *error is the failure's.
bool InDeniedFolder(const std::string &pattern, DWORD *error) {
    LockHost();
    // Copied so that the comparisons run without the lock. The first folder that matches gives the
    // error, in the order the tests added them. The backslash appended to each makes "C:\a" cover
    // "C:\a\*" but neither "C:\ab\*" nor a lookup of "C:\a" itself.
    std::vector<std::pair<std::string, DWORD>> denied = g_deniedFolders;
    UnlockHost();
    for (const auto &folder : denied)
        if (StartsWithNoCase(pattern, folder.first + "\\")) {
            *error = folder.second;
            return true;
        }
    return false;
}

// A search of the virtual tree, or INVALID_HANDLE_VALUE with the error set; false when the pattern is
// not under the virtual root.
bool StartVirtualSearch(const std::string &pattern, LPWIN32_FIND_DATAA data, HANDLE *handle) {
    LockHost();
    std::string root = g_virtualRoot;
    // Only a listing, a pattern ending in "\*", is answered here; a lookup of a single name below
    // the root goes to the system. The least length, root plus two, is that of the root's own
    // listing.
    bool ours = !root.empty() && StartsWithNoCase(pattern, root + "\\") && pattern.size() >= root.size() + 2 &&
                pattern.compare(pattern.size() - 2, 2, "\\*") == 0;
    if (!ours) {
        UnlockHost();
        return false;
    }
    // Takes what lies between the root's backslash and the final "*", keeping the trailing
    // backslash. With root "V:\t" (4 characters), "V:\t\a\*" (8) gives 2 characters from position
    // 5, "a\"; "V:\t\*" (6) gives none, which means the root.
    std::string directory = pattern.substr(root.size() + 1, pattern.size() - root.size() - 2);
    VirtualSearch *search = new VirtualSearch;
    if (!ListVirtualDirectory(directory, search)) {
        UnlockHost();
        delete search;
        // Set after the unlock and the delete, so that neither can replace the error the DLL
        // reads.
        SetLastError(ERROR_PATH_NOT_FOUND);
        *handle = INVALID_HANDLE_VALUE;
        return true;
    }
    // Registered before the lock is released, since the other virtual calls accept only addresses
    // in this set. Taking the first entry needs no check: the list always starts with ".".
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
    // The handle may be a real one, so the cast pointer is only compared as an address until it is
    // known to be in the set.
    if (!g_virtualSearches.count(search)) {
        UnlockHost();
        return false;
    }
    *found = search->next < search->entries.size();
    if (*found) *data = search->entries[search->next++];
    UnlockHost();
    // The end of a virtual listing must look like the system's: FALSE together with this error.
    if (!*found) SetLastError(ERROR_NO_MORE_FILES);
    return true;
}

bool CloseVirtualSearch(HANDLE handle) {
    LockHost();
    VirtualSearch *search = (VirtualSearch *)handle;
    // Whoever takes the search out of the set owns it and deletes it, so it is freed once; a
    // second close, or a real handle, gives false.
    bool ours = g_virtualSearches.erase(search) == 1;
    UnlockHost();
    if (ours) delete search;
    return ours;
}

// The path with every component that is an alias (in any case) replaced by its long name.
std::string ResolveAliases(const char *path) {
    LockHost();
    std::vector<Alias> aliases = g_aliases;
    UnlockHost();
    if (aliases.empty()) return path;
    std::string resolved, component;
    // The loop also handles the terminator, so that the last component is resolved like the
    // others. With alias "LONGNA~1" for "Long name", "C:\LONGNA~1\a" becomes "C:\Long name\a".
    for (const char *p = path;; p++) {
        if (*p && *p != '\\') {
            component += *p;
            continue;
        }
        for (const Alias &a : aliases) {
            if (lstrcmpiA(component.c_str(), a.alias.c_str()) != 0) continue;
            component = a.longName;
            // The first alias that matches wins, and its long name is not itself looked up as an
            // alias.
            break;
        }
        resolved += component;
        component.clear();
        if (!*p) return resolved;
        resolved += '\\';
    }
}

std::string Narrow(const WCHAR *text) {
    int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], (int)narrow.size(), nullptr, nullptr);
    // The length asked for with -1 counts the terminator, which must not stay in the string: it
    // would spoil later comparisons and appends.
    narrow.resize(strlen(narrow.c_str()));
    return narrow;
}

void WidenFindData(const WIN32_FIND_DATAA &from, LPWIN32_FIND_DATAW to) {
    // Fields not copied below stay zero, among them dwReserved0, where a reparse tag would stand.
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

// The volume's conditions on what a search found: no short alias, folders that are cloud placeholders (the
// reparse point of a sync client, IO_REPARSE_TAG_CLOUD_6, that a listing shows as Windows exposes them).
void PlayVolumeConditions(LPWIN32_FIND_DATAW data) {
    LockHost();
    bool hide = g_hideShortNames, placeholders = g_placeholderFolders;
    UnlockHost();
    if (hide) data->cAlternateFileName[0] = 0;
    const WCHAR *name = data->cFileName;
    // "." and ".." are left as ordinary folders.
    bool dots = name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]));
    if (placeholders && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !dots &&
        !(data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The attribute and the tag go together: dwReserved0 is meaningful as a tag only when the
        // attribute is set. A folder that already is a reparse point keeps its own tag.
        data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        data->dwReserved0 = 0x9000601A;
    }
}

}  // namespace

// Replaces only the virtual root itself, in any case and with or without a trailing backslash.
// With root "V:\t", "v:\T\" becomes the watch path while "V:\t\a" comes back unchanged.
std::string WatchPathFor(const char *path) {
    LockHost();
    std::string watch = path;
    std::string root = g_virtualRoot;
    if (!root.empty() && (lstrcmpiA(path, root.c_str()) == 0 || lstrcmpiA(path, (root + "\\").c_str()) == 0))
        watch = g_virtualWatch;
    UnlockHost();
    return watch;
}

std::wstring Widen(const std::string &text) {
    // One wide character per byte is room enough, and the string is then cut to what was
    // converted. Empty text makes the conversion return 0 and gives an empty string.
    std::wstring wide(text.size(), L' ');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &wide[0], (int)wide.size());
    wide.resize(length > 0 ? length : 0);
    return wide;
}

HANDLE WINAPI HookFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    DWORD error;
    // A planned failure leaves no pattern behind and does not advance the clock.
    if (TakeFault(kHookFindFirstFile, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    AdvanceClockForSearch();
    LockHost();
    g_longestPattern = std::max(g_longestPattern, strlen(pattern));
    if (g_patterns.size() < kPatternsKept) g_patterns.push_back(pattern);
    UnlockHost();
    std::string resolved = ResolveAliases(pattern);
    HANDLE search;
    DWORD denial;
    // Asked before the virtual tree, so that a denied folder fails in either file system.
    if (InDeniedFolder(resolved, &denial)) {
        SetLastError(denial);
        search = INVALID_HANDLE_VALUE;
    } else if (!StartVirtualSearch(resolved, data, &search)) {
        search = FindFirstFileA(resolved.c_str(), data);
    }
    if (search == INVALID_HANDLE_VALUE) NoteFailure(kHookFindFirstFile);
    // The DLL reads the last error after the call, so it is kept across the tracking.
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
    // The misuse is recorded and the call still goes on, so the DLL sees the answer it would get.
    if (!IsLive(g_searches, search)) RecordViolation("FindNextFileA on a search handle that is not open (%p)", search);
    BOOL found;
    if (NextVirtualEntry(search, data, &found)) return found;
    return FindNextFileA(search, data);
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
    AdvanceClockForSearch();
    std::string narrow = Narrow(pattern);
    LockHost();
    g_longestPattern = std::max(g_longestPattern, narrow.size());
    if (g_patterns.size() < kPatternsKept) g_patterns.push_back(narrow);
    // Read under the lock with the rest; it decides below which form of the pattern the system
    // gets.
    bool aliases = !g_aliases.empty();
    UnlockHost();
    std::string resolved = ResolveAliases(narrow.c_str());
    HANDLE search;
    WIN32_FIND_DATAA virtualData;
    DWORD denial;
    if (InDeniedFolder(resolved, &denial)) {
        SetLastError(denial);
        search = INVALID_HANDLE_VALUE;
    } else if (StartVirtualSearch(resolved, &virtualData, &search)) {
        if (search != INVALID_HANDLE_VALUE) WidenFindData(virtualData, data);
    } else {
        // Only when aliases are set does the resolved ANSI text, widened again, replace the DLL's
        // own pattern. The temporary string lives until the call has returned.
        search = FindFirstFileW(aliases ? Widen(resolved).c_str() : pattern, data);
    }
    if (search != INVALID_HANDLE_VALUE) PlayVolumeConditions(data);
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
    if (next) PlayVolumeConditions(data);
    return next;
}

BOOL WINAPI HookFindClose(HANDLE search) {
    DWORD error;
    // After a planned failure the handle stays open and tracked, so it still counts in
    // HostSearchHandlesOpen.
    if (TakeFault(kHookFindClose, &error)) {
        SetLastError(error);
        return FALSE;
    }
    // Taken out of the set before it is closed: the system may give the same value to a new search
    // at once. A handle not in the set never reaches the system.
    if (!Track(g_searches, search, false)) {
        RecordViolation("FindClose of a search handle that is not open (%p)", search);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (CloseVirtualSearch(search)) return TRUE;
    return FindClose(search);
}

HANDLE WINAPI HookCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    DWORD error;
    if (TakeFault(kHookCreateFileA, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Aliases are resolved first, so that a root named by an alias is still recognised as the
    // virtual one.
    std::string resolved = WatchPathFor(ResolveAliases(path).c_str());
    HANDLE file = CreateFileA(resolved.c_str(), access, share, security, disposition, flags, templateFile);
    if (file == INVALID_HANDLE_VALUE) NoteFailure(kHookCreateFileA);
    DWORD saved = GetLastError();
    if (file != INVALID_HANDLE_VALUE) Track(g_files, file, true);
    SetLastError(saved);
    return file;
}

// Passes the path on as given, with no planned failures, aliases or virtual root; only the handle
// is tracked, in the same set as those of HookCreateFileA.
HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE file = CreateFileW(path, access, share, security, disposition, flags, templateFile);
    DWORD saved = GetLastError();
    if (file != INVALID_HANDLE_VALUE) Track(g_files, file, true);
    SetLastError(saved);
    return file;
}

BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    BOOL read = GetFileInformationByHandle(file, information);
    LockHost();
    // Raised at each read, so two reads of the same folder give different identities; files keep
    // theirs.
    if (read && g_unstableIdentities && (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        information->nFileIndexLow = ++g_identityCounter;
    UnlockHost();
    return read;
}

FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    LockHost();
    // A value up to 0xFFFF is an ordinal, not a pointer to text, and must not be looked up as a
    // string.
    bool hidden = reinterpret_cast<uintptr_t>(name) > 0xFFFF && g_hiddenFunctions.count(name) == 1;
    UnlockHost();
    if (!hidden) return GetProcAddress(module, name);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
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
    // Used up even when the buffer then proves too small: a second call with a larger one gets the
    // system's answer.
    g_fullPathSet = false;
    UnlockHost();
    if (!override_) {
        DWORD length = GetFullPathNameA(name, size, buffer, filePart);
        if (length == 0) NoteFailure(kHookGetFullPathNameA);
        return length;
    }
    DWORD length = (DWORD)text.size();
    // Follows the system's convention: the size needed counts the terminator, the length returned
    // on success does not. For "C:\a", a size of 4 returns 5 and copies nothing, while a size of 5
    // copies 5 bytes and returns 4.
    if (length + 1 > size) return length + 1;
    memcpy(buffer, text.c_str(), length + 1);
    if (filePart) {
        // The file part is what follows the last backslash, or NULL when the path ends with one.
        char *slash = strrchr(buffer, '\\');
        *filePart = slash && slash[1] ? slash + 1 : NULL;
    }
    return length;
}

// Takes no lock, so no hook may run meanwhile. Tracked real handles are forgotten, not closed.
void ResetFileState() {
    g_searches.clear();
    g_files.clear();
    // The set owns these searches, so they are deleted before it is emptied.
    for (VirtualSearch *search : g_virtualSearches) delete search;
    g_virtualSearches.clear();
    // An empty root is enough to switch the virtual tree off; its entries may stay.
    g_virtualRoot.clear();
    ResetFileCounters();
    ClearFileFaults();
}

void ResetFileCounters() {
    g_longestPattern = 0;
    g_patterns.clear();
}

// Returns every condition to its default, and drops a full path result not yet used. The virtual
// tree stays.
void ClearFileFaults() {
    g_aliases.clear();
    g_hideShortNames = false;
    g_placeholderFolders = false;
    g_deniedFolders.clear();
    g_unstableIdentities = false;
    g_hiddenFunctions.clear();
    g_fullPathSet = false;
}

int HostSearchHandlesOpen() {
    LockHost();
    int n = (int)g_searches.size();
    UnlockHost();
    return n;
}

int HostFileHandlesOpen() {
    LockHost();
    int n = (int)g_files.size();
    UnlockHost();
    return n;
}

void HostReportNameAs(const char *longName, const char *alias) {
    LockHost();
    g_aliases.push_back(Alias{longName, alias});
    UnlockHost();
}

// Null withdraws a result that no call has used yet.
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

// Searches already open keep their own entries and must still be closed.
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
    // Swapping with an empty vector gives the memory back, which clear() need not do. The longest
    // length is kept.
    std::vector<std::string>().swap(g_patterns);
    UnlockHost();
}

void HostMakeFoldersPlaceholders() {
    LockHost();
    g_placeholderFolders = true;
    UnlockHost();
}

void HostHideShortNames() {
    LockHost();
    g_hideShortNames = true;
    UnlockHost();
}

// The folder is given without a trailing backslash, and as it reads once aliases are resolved.
void HostDenyFolder(const std::string &folder, DWORD error) {
    LockHost();
    g_deniedFolders.push_back({folder, error});
    UnlockHost();
}

void HostMakeIdentitiesUnstable() {
    LockHost();
    g_unstableIdentities = true;
    UnlockHost();
}

void HostHideSystemFunction(const char *name) {
    LockHost();
    g_hiddenFunctions.insert(name);
    UnlockHost();
}
