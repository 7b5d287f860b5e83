// Scaling through the shipped DLL: KovraOpen against a probe plus a bare walk, write-to-return time, memory per file.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

#include "host.h"

namespace {

const long kLargeTree = 500000;   // from this many files on: fewer timed runs
const int kRuns = 3, kLargeRuns = 2;
const int kSamples = 21;  // writes spread over the tree
const DWORD kWriteDelayMs = 200;  // the writer waits so that KovraWait is blocked before the write
const int kWaitLimitMs = 300000;  // a wait that sees nothing by then counts as a missed sample
const char kTreeOption[] = "--tree";

// What one tree gave; one process measures one tree and prints these as one line.
struct Figures {
    long files = 0;
    double openMs = 0, walkMs = 0;
    double medianMs = 0, maxMs = 0;
    int samples = 0, missed = 0;
    double heapPerFile = 0, privatePerFile = 0;
};

bool IsDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The files under directory, found by a recursive FindFirstFileA/FindNextFileA walk that keeps nothing.
long WalkTree(const std::string &directory) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 0;
    long files = 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files++;
        else if (!IsDotOrDotDot(data.cFileName)) files += WalkTree(directory + "\\" + data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return files;
}

// What KovraOpen does before its walk: one search of the directory, closed at once. Under Wine the first
// search of a directory reads all of it, so this costs about as much as listing the root.
void ProbeDirectory(const std::string &directory) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// The process's private committed bytes; Wine 8 leaves PrivateUsage at 0 and fills only PagefileUsage.
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// KovraOpen of the tree with subdirectories: the seconds it took, or -1 after an error (printed).
double TimedOpen(const std::string &directory) {
    double start = Now();
    HostResult r = HostCall("kovraopen", {directory, 1, "", ""});
    double took = Now() - start;
    if (r.status != 0) {
        fprintf(stderr, "KovraOpen %s: %s\n", directory.c_str(), r.value.text.c_str());
        return -1;
    }
    return took;
}

// The names of a directory's files and subdirectories, in the order the system gives them.
void ListDirectory(const std::string &directory, std::vector<std::string> *files, std::vector<std::string> *folders) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files->push_back(data.cFileName);
        else if (!IsDotOrDotDot(data.cFileName)) folders->push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
}

// The folder as the system resolves it, through any folder link on its way; "" when it cannot be opened.
std::string ResolvedFolder(const std::string &folder) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle =
        CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "";
    char path[4 * MAX_PATH];
    DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    CloseHandle(handle);
    return length && length < sizeof path ? std::string(path, length) : "";
}

// The root's folder that the most of its folder links lead to, by its own name; "" where no two names of the
// root reach one folder. A write there is reported under every one of those paths: the slowest write.
std::string MostLinkedFolder(const std::string &directory, const std::vector<std::string> &folders) {
    std::map<std::string, int> reached;
    std::map<std::string, std::string> named;  // a resolved folder by the root's name that is no link
    for (const std::string &folder : folders) {
        std::string resolved = ResolvedFolder(directory + "\\" + folder);
        if (resolved.empty()) continue;
        reached[resolved]++;
        DWORD attributes = GetFileAttributesA((directory + "\\" + folder).c_str());
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) named[resolved] = folder;
    }
    std::string most;
    int count = 1;
    for (const auto &r : reached)
        if (r.second > count && named.count(r.first)) most = named[r.first], count = r.second;
    return most;
}

// Existing files to write during the samples, spread over the whole tree: over the root's files, or over its
// folders, one file of each chosen folder at a place that moves through the folder's listing, so that names
// early and late in the extender's order are both written. Where folder links lead to one folder of the root,
// the last sample is a file of the folder the most of them reach.
std::vector<std::string> SampleFiles(const std::string &directory, int count) {
    std::vector<std::string> files, folders;
    ListDirectory(directory, &files, &folders);
    std::vector<std::string> paths;
    if (folders.empty()) {
        for (int i = 0; i < count && !files.empty(); i++) paths.push_back(directory + "\\" + files[files.size() * i / count]);
        return paths;
    }
    std::string mostLinked = MostLinkedFolder(directory, folders);
    for (int i = 0; i < count; i++) {
        bool last = i + 1 == count;
        const std::string &chosen = last && !mostLinked.empty() ? mostLinked : folders[folders.size() * i / count];
        std::string folder = directory + "\\" + chosen;
        std::vector<std::string> inner, below;
        ListDirectory(folder, &inner, &below);
        if (!inner.empty()) paths.push_back(folder + "\\" + inner[inner.size() * i / count]);
    }
    return paths;
}

// Writes one byte at the start of an existing file: its last-write time changes (an empty file also grows).
void WriteOneByte(const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
}

// Milliseconds from the write of path to KovraWait's return with it; -1 when the wait returned anything else.
double WriteToReturn(const std::string &path) {
    double written = 0;
    std::thread writer([&] {
        Sleep(kWriteDelayMs);
        written = Now();
        WriteOneByte(path);
    });
    // Through folder links one write is reported under every path that reaches the file, in the extender's
    // name order: the time is the one of the path written, and the others are taken from the queue after it.
    HostResult r = HostCall("kovrawait", {kWaitLimitMs});
    while (r.status == 0 && !r.value.text.empty() && lstrcmpiA(r.value.text.c_str(), path.c_str()) != 0)
        r = HostCall("kovrawait", {0});
    double returned = Now();
    writer.join();
    bool found = r.status == 0 && lstrcmpiA(r.value.text.c_str(), path.c_str()) == 0;
    if (!found) fprintf(stderr, "KovraWait after writing %s returned \"%s\"\n", path.c_str(), r.value.text.c_str());
    while (r.status == 0 && !r.value.text.empty()) r = HostCall("kovrawait", {0});
    return found ? (returned - written) * 1e3 : -1;
}

void MeasureWrites(const std::string &directory, Figures *f) {
    std::vector<double> times;
    for (const std::string &path : SampleFiles(directory, kSamples)) {
        double ms = WriteToReturn(path);
        if (ms < 0) f->missed++;
        else times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    f->samples = static_cast<int>(times.size());
    if (!times.empty()) {
        f->medianMs = times[times.size() / 2];
        f->maxMs = times.back();
    }
}

// KovraOpen's best time; the memory figures come from the first open of this fresh process, and the
// last open stays in place for the write samples. False after an error.
bool MeasureOpen(const std::string &directory, int runs, Figures *f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        size_t heapBefore = HostBytesOutstanding(), privateBefore = PrivateBytes();
        double seconds = TimedOpen(directory);
        if (seconds < 0) return false;
        best = std::min(best, seconds);
        if (i == 0 && f->files > 0) {
            f->heapPerFile = static_cast<double>(HostBytesOutstanding() - heapBefore) / f->files;
            f->privatePerFile = static_cast<double>(PrivateBytes() - privateBefore) / f->files;
        }
        if (i + 1 < runs) HostCall("kovraclose");
    }
    f->openMs = best * 1e3;
    return true;
}

// Measures one tree through the DLL and prints its figures as one line for the parent process.
int MeasureTree(const std::string &directory) {
    if (!HostLoad("Kovra34i.dll") || HostCreateInstance() != 9 || !HostReadTable()) return 1;
    Figures f;
    f.files = WalkTree(directory);  // also warms the caches for both sides
    int runs = f.files >= kLargeTree ? kLargeRuns : kRuns;
    f.walkMs = BestSeconds(runs, [&] {
        ProbeDirectory(directory);
        WalkTree(directory);
    }) * 1e3;
    bool opened = MeasureOpen(directory, runs, &f);
    if (opened) MeasureWrites(directory, &f);
    HostCall("kovraclose");
    HostFreeInstance();
    HostUnload();
    for (const std::string &violation : HostViolations()) fprintf(stderr, "host: %s\n", violation.c_str());
    if (!opened) return 1;
    printf("%ld %.3f %.3f %.3f %.3f %d %d %.2f %.2f\n", f.files, f.openMs, f.walkMs, f.medianMs, f.maxMs, f.samples,
           f.missed, f.heapPerFile, f.privatePerFile);
    fflush(stdout);
    return 0;
}

// Runs this program on one tree in a process of its own (a fresh heap for the memory figures) and reads
// back its line. False when the child failed.
bool MeasureInChild(const std::string &directory, Figures *f) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" " + kTreeOption + " \"" + directory + "\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    std::string output;
    char buffer[256];
    DWORD got;
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
    CloseHandle(readEnd);
    if (!started) return false;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code == 0 && sscanf(output.c_str(), "%ld %lf %lf %lf %lf %d %d %lf %lf", &f->files, &f->openMs, &f->walkMs,
                               &f->medianMs, &f->maxMs, &f->samples, &f->missed, &f->heapPerFile,
                               &f->privatePerFile) == 9;
}

// The row's name: the last part of the tree's path (the fixtures are called 1k, 10k, ab3M-dirs and so on).
std::string TreeLabel(const std::string &directory) {
    size_t slash = directory.find_last_of("\\/");
    return slash == std::string::npos ? directory : directory.substr(slash + 1);
}

// The goals each row is held to: KovraOpen against a probe plus a bare walk, the slowest write's return, and
// the heap bytes per file. A ratio to its goal above 1 misses it.
const double kOpenRatioGoal = 1.05, kWriteGoalMs = 110, kHeapPerFileGoal = 48;

void PrintHeader() {
    printf("%-12s %9s %12s %13s %6s %6s %30s %6s %10s %6s %12s\n", "tree", "files", "KovraOpen ms", "probe+walk ms",
           "ratio", "/goal", "write->return ms (median/max)", "/goal", "heap B/file", "/goal", "private B/file");
}

void PrintRow(const std::string &label, const Figures &f) {
    char writes[48];
    snprintf(writes, sizeof writes, "%.1f / %.1f%s", f.medianMs, f.maxMs, f.missed ? " (missed)" : "");
    double ratio = f.openMs / std::max(f.walkMs, 1e-3);
    printf("%-12s %9ld %12.1f %13.1f %6.2f %6.2f %30s %6.2f %10.1f %6.2f %12.1f\n", label.c_str(), f.files, f.openMs,
           f.walkMs, ratio, ratio / kOpenRatioGoal, writes, f.maxMs / kWriteGoalMs, f.heapPerFile,
           f.heapPerFile / kHeapPerFileGoal, f.privatePerFile);
    if (f.missed) printf("%-12s %d of %d write samples were not reported\n", "", f.missed, f.missed + f.samples);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], kTreeOption) == 0) return MeasureTree(argv[2]);
    if (argc < 2) {
        fprintf(stderr, "usage: bench_scale directory...\n");
        return 2;
    }
    int failures = 0;
    PrintHeader();
    for (int i = 1; i < argc; i++) {
        Figures f;
        if (MeasureInChild(argv[i], &f)) {
            PrintRow(TreeLabel(argv[i]), f);
        } else {
            printf("%-12s measurement failed\n", TreeLabel(argv[i]).c_str());
            failures++;
        }
    }
    printf("KovraOpen: with subdirectories, through the test host (its block bookkeeping included); probe+walk: one\n"
           "search of the root plus a bare recursive FindFirstFileA/FindNextFileA walk; write->return: one byte\n"
           "written to an existing file until KovraWait returns it (100 ms settle included); heap bytes: what the\n"
           "DLL asked for in its blocks; private bytes: the process's growth, the host's guards and map included.\n"
           "Goals: KovraOpen at most %.2f times probe+walk, the slowest write->return at most %.0f ms, at most %.0f\n"
           "heap bytes per file; /goal is the figure divided by its goal.\n",
           kOpenRatioGoal, kWriteGoalMs, kHeapPerFileGoal);
    return failures ? 1 : 0;
}
