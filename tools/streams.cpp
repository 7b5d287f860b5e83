// kovrahost's standard output and error: encoding, line ends, consoles and closed pipes.
#include "streams.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// NtQueryInformationFile's answer for a pipe (FILE_PIPE_LOCAL_INFORMATION), as the system documents it.
struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable, outboundQuota,
        writeQuotaAvailable, state, end;
};
static_assert(sizeof(PipeLocalInformation) == 40, "FILE_PIPE_LOCAL_INFORMATION is ten 32-bit fields");
// Stands in for the system's IO_STATUS_BLOCK, so the layout must match: the second field is
// pointer-sized, not a fixed 32 bits.
struct StatusBlock {
    LONG status;
    ULONG_PTR information;
};
typedef LONG(WINAPI *QueryInformationFile)(HANDLE, StatusBlock *, void *, ULONG, int);

const int kFilePipeLocalInformation = 24;  // FILE_INFORMATION_CLASS
const ULONG kPipeDisconnectedState = 1;
const ULONG kPipeClosingState = 4;         // the other end has been closed

// Converts in two calls, the first only to learn the length. The explicit size leaves out a
// terminator and keeps embedded zero characters; two UTF-8 bytes for "é" give a count of 1. A
// failed conversion gives an empty string, just as empty input does.
std::wstring Widen(const std::string &text, UINT codePage) {
    if (text.empty()) return std::wstring();
    int count = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(count > 0 ? count : 0, L'\0');
    if (count > 0) MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], count);
    return wide;
}

// A console gets UTF-16, which it shows whatever its code page; a file or pipe gets the UTF-8 bytes.
bool WriteStream(FILE *stream, DWORD whichHandle, const std::string &utf8) {
    HANDLE handle = GetStdHandle(whichHandle);
    DWORD mode;
    // GetConsoleMode succeeds only for a console handle, so its failure is what sends files and
    // pipes to the byte path below.
    if (GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the C stream's buffer, so text still waiting there must go out
        // first or it would appear after this text.
        fflush(stream);
        std::wstring wide = Widen(utf8, CP_UTF8);
        DWORD written = 0;
        return wide.empty() || WriteConsoleW(handle, wide.data(), (DWORD)wide.size(), &written, nullptr);
    }
    if (!utf8.empty() && fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) return false;
    // A small text only reaches the buffer in fwrite, so a closed pipe shows up at the flush. The
    // stream's error flag is sticky: after one failure later writes also report false.
    return fflush(stream) == 0 && !ferror(stream);
}

}  // namespace

bool StartedFromLinuxShell() {
    const char *shell = getenv("KOVRA_LINUX_SHELL");
    return shell && strcmp(shell, "1") == 0;
}

void PrepareStandardStreams() {
    // Without binary mode the C runtime's text mode writes each "\n" as CR LF, which is kept for a
    // Windows start.
    if (!StartedFromLinuxShell()) return;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Goes through UTF-16, as Windows converts between code pages only by that route. A text that
// cannot be converted comes back empty, not unchanged.
std::string AnsiToUtf8(const std::string &ansi) {
    std::wstring wide = Widen(ansi, CP_ACP);
    if (wide.empty()) return std::string();
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(count > 0 ? count : 0, '\0');
    if (count > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], count, nullptr, nullptr);
    return utf8;
}

bool WriteOutput(const std::string &utf8) {
    return WriteStream(stdout, STD_OUTPUT_HANDLE, utf8);
}

void WriteError(const std::string &utf8) {
    WriteStream(stderr, STD_ERROR_HANDLE, utf8);
}

bool OutputClosed() {
    // Looked up once and kept; ntdll.dll is loaded in every Windows process, so no LoadLibrary is
    // needed.
    static QueryInformationFile query =
        (QueryInformationFile)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // False means "not known to be closed": a missing function, another kind of output and a
    // failed query below all give it, so a caller must still heed WriteOutput's result.
    if (!query || GetFileType(handle) != FILE_TYPE_PIPE) return false;
    StatusBlock io{};
    PipeLocalInformation info{};
    // An NTSTATUS below zero is an error, and info then holds no answer to judge by.
    if (query(handle, &io, &info, sizeof info, kFilePipeLocalInformation) < 0) return false;
    return info.state == kPipeClosingState || info.state == kPipeDisconnectedState;
}
