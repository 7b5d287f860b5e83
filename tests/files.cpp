// Scratch directories and files for tests that watch the real file system.
#include "files.h"

#include <string.h>

// Builds and removes scratch directories and sets the content, size and timestamps of files in
// them, by direct Win32 calls, so that a test can cause a precise change on disk. Paths are narrow
// ANSI strings except in the wide helpers, and tree removal converts its path once and then works
// in wide characters. Failures come back as false rather than as exceptions. The counter below is
// the only state kept between calls.
static int scratchCount;

std::string MakeScratchDirectory() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    for (;;) {
        // CreateDirectoryA fails on an existing name, so success proves the directory is new. The
        // raised counter gives the next attempt another name, even within one clock tick.
        std::string path = std::string(temp) + "kovra-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount()) + "-" + std::to_string(++scratchCount);
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    }
}

// Wide calls, so that names outside the ANSI code page go too. A folder link is removed, never entered: what
// it leads to is not the test's.
static void RemoveTreeWide(const std::wstring &path) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following these two entries would recurse into the same directory or climb to its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // A folder link carries both attributes, so it goes to RemoveDirectoryW, which deletes
            // the link itself; plain files go straight to DeleteFileW.
            if (folder && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTreeWide(child);
            else if (!(folder && RemoveDirectoryW(child.c_str())))
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &data));
        // Closed before the removal below, since an open search handle keeps the directory in use.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

void RemoveTree(const std::string &path) {
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
    // The length counts the terminator: "C:\t" gives 5, cut to 4 here. A null left inside would
    // hide the "\*" appended for the search.
    wide.resize(static_cast<size_t>(length - 1));
    RemoveTreeWide(wide);
}

static bool WriteWith(const std::string &path, const std::string &content, DWORD disposition, bool append) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (append) SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    // Empty content skips the write; written stays 0 and matches the size, so the result is still
    // true.
    BOOL ok = content.empty() || WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
}

bool WriteWideFile(const std::wstring &path, const char *content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written;
    WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(file);
    return true;
}

bool WriteTextFile(const std::string &path, const std::string &content) {
    return WriteWith(path, content, CREATE_ALWAYS, false);
}

bool AppendTextFile(const std::string &path, const std::string &content) {
    return WriteWith(path, content, OPEN_ALWAYS, true);
}

// Creates the file if missing, then moves its end to the given position, which cuts or extends it.
bool SetFileSizeTo(const std::string &path, unsigned long long size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    BOOL ok = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

bool SetFileTimes(const std::string &path, unsigned long long creation, unsigned long long lastWrite) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME c, w;
    c.dwLowDateTime = static_cast<DWORD>(creation);
    c.dwHighDateTime = static_cast<DWORD>(creation >> 32);
    w.dwLowDateTime = static_cast<DWORD>(lastWrite);
    w.dwHighDateTime = static_cast<DWORD>(lastWrite >> 32);
    // The null leaves the last-access time as it was.
    BOOL ok = SetFileTime(file, &c, nullptr, &w);
    CloseHandle(file);
    return ok;
}

bool MakeDirectory(const std::string &path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

std::string LocalTimeText(unsigned long long fileTime) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(fileTime);
    utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    SYSTEMTIME t;
    // Applies the UTC offset in force now, not the one at that date, so a summer time converted in
    // winter differs by the daylight shift.
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &t);
    char text[32];
    wsprintfA(text, "%04u:%02u:%02u:%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}
