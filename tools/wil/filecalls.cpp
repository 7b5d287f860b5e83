// The script runner's file built-ins: FileExist, FileSize, FileMove, FileCopy, FileDelete, DirMake, and
// FileOpen with FileWrite, FileRead and FileClose. Each takes one file (no * or ?); a relative path resolves
// against the current directory. Failures of the file system are numbered messages that ErrorMode governs.
#include "evaluation.h"

namespace {

const size_t kMostOpenFiles = 64;       // FileOpen handles open at once
const DWORD kReadChunk = 4096;          // bytes FileRead takes from the file at a time
const char kEndOfFile[] = "*EOF*";      // FileRead's result after the last line
const char kLineEnd[] = "\r\n";         // FileWrite ends each line as Windows does
const int32_t kTooLargeForNumber = 0x7FFFFFFF;

// Argument i as the path of one file: the runner does not expand masks.
bool OnePath(Call &c, size_t i, std::string *path) {
    if (!c.Text(i, path)) return false;
    if (path->find_first_of("*?") != std::string::npos)
        return c.Fail(c.expr.name + " takes one file; this runner does not expand * and ?: " + *path);
    if (path->empty()) return c.Fail("argument " + std::to_string(i + 1) + " of " + c.expr.name + " is an empty path");
    return true;
}

bool IsDirectory(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool NoSuchFile(Call &c, const std::string &path) {
    return c.FailMinor(kMessageNoSuchFile, "the file " + path + " does not exist" + (IsDirectory(path) ? " (it is a folder)" : ""));
}

bool SystemRefused(Call &c, const std::string &what, DWORD error) {
    return c.FailMinor(kMessageSystemRefused, what + " (system error " + std::to_string(error) + ")");
}

std::string FileNameOf(const std::string &path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The target of a move or copy: a folder (an existing one, or a path ending in a backslash) receives the
// file under its own name.
std::string TargetPath(const std::string &from, const std::string &to) {
    char last = to[to.size() - 1];
    if (last == '\\' || last == '/') return to + FileNameOf(from);
    if (IsDirectory(to)) return to + "\\" + FileNameOf(from);
    return to;
}

bool FileExist(Call &c) {
    std::string path;
    if (!OnePath(c, 0, &path)) return false;
    if (!IsFile(path)) return c.GiveNumber(0);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return c.GiveNumber(GetLastError() == ERROR_SHARING_VIOLATION ? 2 : 1);
    CloseHandle(file);
    return c.GiveNumber(1);
}

// FileSize: a number up to 2147483647 bytes, above that the text of its digits, as the extender gives sizes.
bool FileSize(Call &c) {
    std::string path;
    if (!OnePath(c, 0, &path)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return NoSuchFile(c, path);
    unsigned long long size = (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    if (size > (unsigned long long)kTooLargeForNumber) return c.GiveText(std::to_string(size));
    return c.GiveNumber((int64_t)size);
}

// FileMove and FileCopy: with warning @TRUE an existing target is left alone and the call fails with 3002
// (the interpreter would ask; the runner cannot); with @FALSE the target is replaced.
bool MoveOrCopy(Call &c, bool move) {
    std::string from, to;
    int32_t warning;
    if (!OnePath(c, 0, &from) || !OnePath(c, 1, &to) || !c.Number(2, &warning)) return false;
    if (!IsFile(from)) return NoSuchFile(c, from);
    std::string target = TargetPath(from, to);
    if (warning && GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return c.FailMinor(kMessageTargetExists, target + " already exists");
    BOOL done = move ? MoveFileExA(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
                     : CopyFileA(from.c_str(), target.c_str(), FALSE);
    if (!done) return SystemRefused(c, std::string("could not ") + (move ? "move " : "copy ") + from + " to " + target, GetLastError());
    return c.GiveNumber(1);
}

bool FileMove(Call &c) { return MoveOrCopy(c, true); }
bool FileCopy(Call &c) { return MoveOrCopy(c, false); }

bool FileDelete(Call &c) {
    std::string path;
    if (!OnePath(c, 0, &path)) return false;
    if (!IsFile(path)) return NoSuchFile(c, path);
    if (!DeleteFileA(path.c_str())) return SystemRefused(c, "could not delete " + path, GetLastError());
    return c.GiveNumber(1);
}

// Makes a folder and the folders above it that are missing; false with the folder that could not be made
// and the system's error otherwise.
bool MakeFolders(const std::string &path, std::string *failed, DWORD *error) {
    if (IsDirectory(path) || CreateDirectoryA(path.c_str(), nullptr)) return true;
    *failed = path;
    *error = GetLastError();
    size_t cut = path.find_last_of("\\/");
    if (*error != ERROR_PATH_NOT_FOUND || cut == std::string::npos || cut == 0) return false;
    if (!MakeFolders(path.substr(0, cut), failed, error)) return false;
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
    *failed = path;
    *error = GetLastError();
    return false;
}

// DirMake: the folder and any missing folders above it; a folder that exists already is fine.
bool DirMake(Call &c) {
    std::string path, failed;
    if (!OnePath(c, 0, &path)) return false;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path[path.size() - 2] != ':') path.pop_back();
    DWORD error = 0;
    if (!MakeFolders(path, &failed, &error)) return SystemRefused(c, "could not make the folder " + failed, error);
    return c.GiveNumber(1);
}

// The file of a FileWrite, FileRead or FileClose handle; a handle that FileOpen did not give, or a write
// to a file opened for reading (or the reverse), is an error in the script.
bool OpenFileOf(Call &c, int wantReading, ScriptFile **file, int32_t *handle) {
    if (!c.Number(0, handle)) return false;
    auto found = c.ev.files.find(*handle);
    if (found == c.ev.files.end()) return c.Fail(c.expr.name + ": " + std::to_string(*handle) + " is not the handle of an open file");
    if (wantReading >= 0 && found->second.reading != (wantReading != 0))
        return c.Fail(c.expr.name + ": the file " + found->second.path + " was opened for " +
                      (found->second.reading ? "READ" : "WRITE or APPEND"));
    *file = &found->second;
    return true;
}

bool FileOpen(Call &c) {
    std::string path, mode;
    if (!OnePath(c, 0, &path) || !c.Text(1, &mode)) return false;
    CharUpperBuffA(&mode[0], (DWORD)mode.size());
    if (mode != "READ" && mode != "WRITE" && mode != "APPEND")
        return c.Fail("FileOpen opens for \"READ\", \"WRITE\" or \"APPEND\", not \"" + mode + "\"");
    if (c.ev.files.size() >= kMostOpenFiles) return c.Fail("FileOpen: " + std::to_string(kMostOpenFiles) + " files are open already; FileClose closes one");
    bool reading = mode == "READ";
    if (reading && !IsFile(path)) return NoSuchFile(c, path);
    HANDLE handle = CreateFileA(path.c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
                                reading ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                                mode == "WRITE" ? CREATE_ALWAYS : reading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemRefused(c, "could not open " + path + " for " + mode, GetLastError());
    if (mode == "APPEND") SetFilePointer(handle, 0, nullptr, FILE_END);
    ScriptFile &file = c.ev.files[++c.ev.lastFileHandle];
    file.handle = handle;
    file.reading = reading;
    file.path = path;
    return c.GiveNumber(c.ev.lastFileHandle);
}

// FileWrite: the text and a line end.
bool FileWrite(Call &c) {
    ScriptFile *file;
    int32_t handle;
    std::string text;
    if (!OpenFileOf(c, 0, &file, &handle) || !c.Text(1, &text)) return false;
    text += kLineEnd;
    DWORD written = 0;
    if (!WriteFile(file->handle, text.data(), (DWORD)text.size(), &written, nullptr) || written != text.size())
        return SystemRefused(c, "could not write to " + file->path, GetLastError());
    return c.GiveNumber(0);
}

// FileRead: the next line without its line end (LF or CR LF), or "*EOF*" after the last one.
bool FileRead(Call &c) {
    ScriptFile *file;
    int32_t handle;
    if (!OpenFileOf(c, 1, &file, &handle)) return false;
    size_t end;
    while ((end = file->buffered.find('\n')) == std::string::npos && !file->atEnd) {
        char chunk[kReadChunk];
        DWORD n = 0;
        if (!ReadFile(file->handle, chunk, sizeof chunk, &n, nullptr))
            return SystemRefused(c, "could not read " + file->path, GetLastError());
        if (n == 0) file->atEnd = true;
        file->buffered.append(chunk, n);
    }
    if (file->buffered.empty()) return c.GiveText(kEndOfFile);
    std::string line = file->buffered.substr(0, end);
    file->buffered.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c.GiveText(line);
}

bool FileClose(Call &c) {
    ScriptFile *file;
    int32_t handle;
    if (!OpenFileOf(c, -1, &file, &handle)) return false;
    CloseHandle(file->handle);
    c.ev.files.erase(handle);
    return c.GiveNumber(0);
}

}  // namespace

const Builtin kFileBuiltins[] = {
    {"fileexist", 1, 1, true, FileExist},
    {"filesize", 1, 1, true, FileSize},
    {"filemove", 3, 3, true, FileMove},
    {"filecopy", 3, 3, true, FileCopy},
    {"filedelete", 1, 1, true, FileDelete},
    {"dirmake", 1, 1, true, DirMake},
    {"fileopen", 2, 2, true, FileOpen},
    {"filewrite", 2, 2, true, FileWrite},
    {"fileread", 1, 1, true, FileRead},
    {"fileclose", 1, 1, true, FileClose},
    {nullptr, 0, 0, false, nullptr},
};

void CloseScriptFiles(Evaluation &ev) {
    for (auto &entry : ev.files) CloseHandle(entry.second.handle);
    ev.files.clear();
}
