// Changes made from the Linux side of Wine: a 32-bit Wine process is a Linux process, so the i386 system
// call gate reaches the kernel directly, below Wine's own path handling.
#include "linux_side.h"

#include <windows.h>

namespace {

enum {
    kSysWrite = 4, kSysOpen = 5, kSysClose = 6, kSysUnlink = 10, kSysLink = 9, kSysRename = 38, kSysMkdir = 39,
    kSysRmdir = 40, kSysSymlink = 83, kSysUtimensat = 320,
};
const long kCurrentDirectory = -100;  // AT_FDCWD
const long kWriteOnly = 01, kCreate = 0100, kTruncate = 01000, kAppend = 02000;

long LinuxCall(long number, long a, long b = 0, long c = 0, long d = 0) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
    return result;
}

long Text(const std::string &s) { return reinterpret_cast<long>(s.c_str()); }

bool WriteLinuxFile(const std::string &linux, const std::string &content, long flags) {
    long fd = LinuxCall(kSysOpen, Text(linux), kWriteOnly | kCreate | flags, 0644);
    if (fd < 0) return false;
    long written = LinuxCall(kSysWrite, fd, Text(content), static_cast<long>(content.size()));
    LinuxCall(kSysClose, fd);
    return written == static_cast<long>(content.size());
}

bool WriteWith(const std::string &path, const std::string &content, long flags) {
    return WriteLinuxFile(LinuxPathOf(path), content, flags);
}

}  // namespace

// Wine's own mapping of a Windows path to its Linux file, for the folder; the last name is appended as it
// is, since Wine would alter a trailing dot or blank.
std::string LinuxPathOf(const std::string &winePath) {
    typedef char *(CDECL * ToUnix)(const WCHAR *);
    static ToUnix toUnix = reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
    size_t slash = winePath.rfind('\\');
    std::string folder = winePath.substr(0, slash), name = winePath.substr(slash + 1);
    std::wstring wide(folder.begin(), folder.end());
    char *unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    if (!unix) return "/nonexistent/" + name;
    std::string path = std::string(unix) + "/" + name;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

bool LinuxWriteFile(const std::string &path, const std::string &content) { return WriteWith(path, content, kTruncate); }
bool LinuxAppendFile(const std::string &path, const std::string &content) { return WriteWith(path, content, kAppend); }

int LinuxWriteFiles(const std::string &folder, const std::vector<std::string> &names, const std::string &content) {
    std::string linuxFolder = LinuxPathOf(folder + "\\x");
    linuxFolder.pop_back();  // the folder's Linux path with its final '/'
    int written = 0;
    for (const std::string &name : names) written += WriteLinuxFile(linuxFolder + name, content, kTruncate);
    return written;
}

bool LinuxMakeDirectory(const std::string &path) { return LinuxCall(kSysMkdir, Text(LinuxPathOf(path)), 0755) == 0; }

bool LinuxHardLink(const std::string &existing, const std::string &link) {
    return LinuxCall(kSysLink, Text(LinuxPathOf(existing)), Text(LinuxPathOf(link))) == 0;
}

bool LinuxFolderLink(const std::string &target, const std::string &link) {
    return LinuxCall(kSysSymlink, Text(LinuxPathOf(target)), Text(LinuxPathOf(link))) == 0;
}

bool LinuxTouch(const std::string &path) {
    return LinuxCall(kSysUtimensat, kCurrentDirectory, Text(LinuxPathOf(path)), 0, 0) == 0;
}

bool LinuxRename(const std::string &from, const std::string &to) {
    return LinuxCall(kSysRename, Text(LinuxPathOf(from)), Text(LinuxPathOf(to))) == 0;
}

// Removes below Wine: the folder's own entries are listed through Wine, then unlinked by the kernel.
bool LinuxRemoveTree(const std::string &path) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (folder) LinuxRemoveTree(child);
            else LinuxCall(kSysUnlink, Text(LinuxPathOf(child)));
        } while (FindNextFileA(search, &data));
        FindClose(search);
    }
    return LinuxCall(kSysRmdir, Text(LinuxPathOf(path))) == 0;
}
