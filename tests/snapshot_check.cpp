// Stored snapshots of the DLL's directories against the tests' own walks of the same trees.
#include "snapshot_check.h"

#include <windows.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "burst_check.h"
#include "host.h"
#include "monitor/entries.h"
#include "monitor/snapshot.h"

// All four fields take part, so a file whose size or times differ between two snapshots is a
// different entry, and CountDifferences counts it twice, once for each side.
bool Entry::operator<(const Entry &o) const {
    return std::tie(name, size, creationTime, lastWriteTime) < std::tie(o.name, o.size, o.creationTime, o.lastWriteTime);
}

Snapshot CopyList(const SnapshotEntry *list) {
    Snapshot copy;
    // The order of the list is kept, because CountDifferences checks it later. Each Entry holds
    // its own string, so the copy does not depend on the buffer or on the list staying alive.
    for (; list; list = list->next) {
        FileState state = EntryState(list);
        char buffer[kPathBufferSize];
        copy.push_back(Entry{EntryPath(list, buffer), state.size, state.creationTime, state.lastWriteTime});
    }
    return copy;
}

unsigned StoredLength(const SnapshotEntry *entry) {
    NameParts name = EntryName(entry);
    unsigned rest = static_cast<unsigned>(strlen(name.rest));
    return name.folderLength ? kFolderMarkBytes + rest : rest;
}

ExtenderInstance *DllInstance() { return static_cast<ExtenderInstance *>(HostInstance()); }

namespace {

// The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined. High 1 and
// low 5 give 4294967301.
uint64_t Join(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// A name as the extender must store it: converted to the ANSI code page only where that is exact (no
// best-fit look-alike, and it converts back to the same name), else by its 8.3 alias where that converts,
// else with the control character 0x1A for each character that does not. Empty for a name holding a
// separator and no alias.
bool ConvertsExactly(const std::wstring &name, std::string *out) {
    // An entry without an 8.3 alias has an empty cAlternateFileName, so the callers can pass it
    // unchecked and get false.
    if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) return false;
    UINT codePage = GetACP();
    char bytes[1024];
    BOOL usedDefault = FALSE;
    // For CP_UTF8 the system call fails if it is given a used-default pointer or
    // WC_NO_BEST_FIT_CHARS, so that branch passes neither and lets an unpaired surrogate fail the
    // call instead.
    int length = codePage == CP_UTF8
                     ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), (int)name.size(), bytes, sizeof bytes, nullptr, nullptr)
                     : WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, name.data(), (int)name.size(), bytes, sizeof bytes, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    wchar_t back[1024];
    int backLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, length, back, 1024);
    if (backLength != (int)name.size() || std::wstring(back, backLength) != name) return false;
    // The conversion was given an explicit length, so bytes has no terminator and the length must
    // be passed on.
    out->assign(bytes, length);
    return true;
}

std::string StoredName(const WIN32_FIND_DATAW &data) {
    std::string name;
    if (ConvertsExactly(data.cFileName, &name)) return name;
    if (ConvertsExactly(data.cAlternateFileName, &name)) return name;
    std::wstring wide = data.cFileName;
    if (wide.find_first_of(L"\\/") != std::wstring::npos) return "";
    for (size_t i = 0; i < wide.size();) {
        // A surrogate pair is taken as one character: D83D DE00 becomes a single 0x1A where the
        // code page lacks it, not two. An unpaired surrogate counts as one unit.
        size_t units = wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000 ? 2 : 1;
        std::string one;
        name += ConvertsExactly(wide.substr(i, units), &one) ? one : "\x1A";
        i += units;
    }
    return name;
}

// The folder's wide path: its ANSI relative path holds exact names and aliases, which open the same folders;
// a marked folder cannot be reached by that path, so the wide path keeps the names as listed.
void WalkFolder(const WatchedTree &watch, const std::string &relative, const std::wstring &widePath, Snapshot *out) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((widePath + L"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring wide = data.cFileName;
        if (wide == L"." || wide == L"..") continue;
        std::string name = StoredName(data);
        if (name.empty()) continue;
        std::string alias;
        bool byAlias = !ConvertsExactly(wide, &alias) && ConvertsExactly(data.cAlternateFileName, &alias);
        std::wstring wideName = byAlias ? std::wstring(data.cAlternateFileName) : wide;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders are never entries themselves and are not tested against the masks, so an
            // exclude mask cannot prune a subtree. Both paths get a trailing backslash, which the
            // search pattern and the joined names rely on.
            if (watch.subdirs) WalkFolder(watch, relative + name + "\\", widePath + wideName + L"\\", out);
        } else if (AdmittedByMasks(name, watch.include, watch.exclude)) {
            out->push_back(Entry{relative + name, Join(data.nFileSizeHigh, data.nFileSizeLow),
                                 Join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                                 Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)});
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

unsigned char FoldedByte(unsigned char c) {
    if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    // These three do not follow the plus 0x20 rule: 0x8A would become 0xAA instead of 0x9A.
    if (c == 0x8A) return 0x9A;
    if (c == 0x8C) return 0x9C;
    if (c == 0x9F) return 0xFF;
    return c;
}

}  // namespace

Snapshot WalkTree(const WatchedTree &watch) {
    Snapshot found;
    wchar_t root[1024];
    // With -1 the returned length includes the terminator, which is dropped below; the test there
    // keeps a failed call's 0 from turning into -1.
    int length = MultiByteToWideChar(CP_ACP, 0, watch.root.c_str(), -1, root, 1024);
    WalkFolder(watch, "", std::wstring(root, length > 0 ? length - 1 : 0), &found);
    return found;
}

std::string FoldedName(const std::string &name) {
    std::string folded = name;
    for (char &c : folded) c = static_cast<char>(FoldedByte(static_cast<unsigned char>(c)));
    return folded;
}

int CompareFolded(const std::string &a, const std::string &b) {
    std::string x = FoldedName(a), y = FoldedName(b);
    for (size_t i = 0;; i++) {
        // The end of a name reads as 0 and bytes from 0x80 up are negative, so a longer name can
        // order before its own prefix: "a" followed by 0xE9 (-23) comes before "a".
        signed char p = i < x.size() ? static_cast<signed char>(x[i]) : 0;
        signed char q = i < y.size() ? static_cast<signed char>(y[i]) : 0;
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
}

int CountDifferences(const Snapshot &stored, const Snapshot &walked, std::string *first) {
    // Multisets give set_difference the sorted input it needs and keep duplicates: a file stored
    // twice but walked once counts as one difference.
    std::multiset<Entry> a(stored.begin(), stored.end()), b(walked.begin(), walked.end());
    std::vector<Entry> onlyStored, onlyWalked;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyStored));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyWalked));
    int count = static_cast<int>(onlyStored.size() + onlyWalked.size());
    if (first->empty() && !onlyStored.empty()) *first = "stored only: " + onlyStored[0].name;
    if (first->empty() && !onlyWalked.empty()) *first = "on disk only: " + onlyWalked[0].name;
    for (size_t i = 1; i < stored.size(); i++) {
        // Equal folded names may stand next to each other; only a rise breaks the descending
        // order. The loop stops at the first one, so disorder adds one at most.
        if (CompareFolded(stored[i - 1].name, stored[i].name) >= 0) continue;
        count++;
        if (first->empty()) *first = "stored snapshot out of order at " + stored[i].name;
        break;
    }
    return count;
}
