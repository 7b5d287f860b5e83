// Starting kovrahost from a test with its output in files, and reading that output while it runs.
#include "watch_process.h"

#include <stdio.h>

#include "files.h"

namespace {

// Starts the child program with its standard handles redirected and lets a test read the output
// while the child still runs. Start opens the handles, launches the process and closes its own
// copies. The wait methods then poll by rereading the output, and Finish collects the exit code
// and clears the process handles. Standard error is always a file. Standard output is a file too,
// or a pipe whose bytes gather in piped_ only while ReadPipe runs.
const DWORD kPollMs = 20;

std::string ProgramDirectory() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

// One argument quoted for the command line so that the C runtime's parser gives it back unchanged.
std::string Quote(const std::string &arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special to the parser only in front of a quote, so there they are
        // doubled and one more escapes the quote: one backslash before a quote becomes three.
        // Before other characters the count stays the same.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE InheritableFile(const std::string &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadRaw(const std::string &path) {
    std::string text;
    // The child may still hold the file open for writing, so this open fails unless it shares
    // write access.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

// A text with "\r\n" turned into "\n".
std::string WithoutCarriageReturns(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

KovrahostProcess::KovrahostProcess(const std::string &scratchDirectory)
    : outPath_(scratchDirectory + "\\kovrahost.out"), errPath_(scratchDirectory + "\\kovrahost.err") {}

KovrahostProcess::~KovrahostProcess() {
    // A zero wait means a child that is still running is terminated at once.
    if (process_.hProcess) Finish(0);
    ClosePipe();
}

bool KovrahostProcess::Start(const std::vector<std::string> &args, const StartOptions &how) {
    std::string program = ProgramDirectory() + "kovrahost.exe";
    std::string commandLine = Quote(program);
    for (const std::string &arg : args) commandLine += " " + Quote(arg);
    HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = nullptr;
    if (how.outputPipe) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&pipe_, &out, &inherit, 0)) return false;
        // The child must not inherit the read end: with a copy of its own, it would never see the
        // pipe break after ClosePipe.
        SetHandleInformation(pipe_, HANDLE_FLAG_INHERIT, 0);
        piping_ = true;
    } else {
        out = InheritableFile(outPath_, GENERIC_WRITE, CREATE_ALWAYS);
    }
    HANDLE err = InheritableFile(errPath_, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // CreateProcessA takes a writable, null-terminated buffer, hence the copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    // The environment is inherited: the variable is there for this one start.
    if (how.fromLinuxShell) SetEnvironmentVariableA("KOVRA_LINUX_SHELL", "1");
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  how.directory.empty() ? nullptr : how.directory.c_str(), &startup, &process_);
    if (how.fromLinuxShell) SetEnvironmentVariableA("KOVRA_LINUX_SHELL", nullptr);
    CloseHandle(in);
    // The child has its own copy by now. If this write end stayed open, ReadPipe could not notice
    // that the child has gone.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) process_ = PROCESS_INFORMATION{};
    return started != 0;
}

bool KovrahostProcess::WaitForLines(size_t count, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (OutLines().size() < count) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

bool KovrahostProcess::WaitForError(const std::string &text, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (Err().find(text) == std::string::npos) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

int KovrahostProcess::Finish(DWORD timeoutMs) {
    if (!process_.hProcess) return -1;
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process_.hProcess, &code);
    } else {
        // The 99 is not reported: code keeps its -1, which tells the caller of the time-out.
        TerminateProcess(process_.hProcess, 99);
        // Termination is asynchronous, so wait until the process has really ended.
        WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    // A null hProcess marks that nothing is left to end, so a second Finish returns -1 and the
    // destructor skips it.
    process_ = PROCESS_INFORMATION{};
    return (int)code;
}

bool KovrahostProcess::ReadPipe(const std::string &text, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (pipe_ && piped_.find(text) == std::string::npos) {
        DWORD available = 0;
        // Peeking first keeps the time-out working, since ReadFile would block on an empty pipe.
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;  // the writer has gone
        if (available) {
            std::string buffer(available, '\0');
            DWORD n = 0;
            if (!ReadFile(pipe_, &buffer[0], available, &n, nullptr)) return false;
            piped_.append(buffer, 0, n);
        } else if (GetTickCount() - start > timeoutMs) {
            return false;
        } else {
            Sleep(kPollMs);
        }
    }
    // After ClosePipe the loop is skipped, but text that arrived earlier is still found.
    return piped_.find(text) != std::string::npos;
}

void KovrahostProcess::ClosePipe() {
    if (pipe_) CloseHandle(pipe_);
    pipe_ = nullptr;
}

std::vector<std::string> KovrahostProcess::OutLines() const {
    std::vector<std::string> lines;
    std::string text = Out();
    size_t start = 0;
    // Text after the last newline is left out, as its line may be half written: "a\nb" gives just
    // "a".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string KovrahostProcess::Out() const {
    return WithoutCarriageReturns(RawOut());
}

std::string KovrahostProcess::RawOut() const {
    // Tests piping_ rather than pipe_, so the collected output remains readable after ClosePipe.
    return piping_ ? piped_ : ReadRaw(outPath_);
}

std::string KovrahostProcess::Err() const {
    return WithoutCarriageReturns(ReadRaw(errPath_));
}

int RunKovrahost(const std::string &scratchDirectory, const std::vector<std::string> &args, std::string *out,
                 std::string *err, DWORD timeoutMs) {
    KovrahostProcess p(scratchDirectory);
    // A failed start also gives -1, and leaves both output strings untouched.
    if (!p.Start(args)) return -1;
    int code = p.Finish(timeoutMs);
    *out = p.Out();
    *err = p.Err();
    return code;
}

static unsigned long long Join(const FILETIME &time) {
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1
    // and low 5 give 4294967301.
    return static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

bool FileTimeTexts(const std::string &path, std::string *created, std::string *modified) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    *created = LocalTimeText(Join(data.ftCreationTime));
    *modified = LocalTimeText(Join(data.ftLastWriteTime));
    return true;
}
