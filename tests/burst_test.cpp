// Burst test: ten watches of one instance under a Linux-side writer's bursts; every change is reported, and once.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "burst_check.h"
#include "burst_times.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor_fixture.h"
#include "snapshot_check.h"

namespace {

const int kWriterSeed = 4711;
const int kWriterOperations = 6000;
const DWORD kBusyWaitMs = 200;       // time-out of each KovraWait while the writer runs
const DWORD kQuietMs = 1500;         // after the writer has ended, a wait this long without a report ends the drain
const DWORD kDrainLimitMs = 150000;  // the whole drain; far above what the writer needs
const DWORD kWriterStopMs = 15000;   // longest wait for a writer told to stop

// Directories in the tree before KovraOpen; each gets the same few files, with old and distinct times.
const char *const kExistingDirectories[] = {"d0", "d0\\sub", "d1", "d1\\old", "d1\\old\\deep", "d2", "d2\\old", "d3",
                                            "d4", "d4\\old", "d5", "d5\\sub", "d6", "d7", "d7\\old", "d8", "d8\\old"};
const char *const kExistingFiles[] = {"pre0.txt", "pre1.dat", "pre2.LOG", "pre3.tmp", "skip4.dat",
                                      "~pre5.txt", "a6.txt", "b7.dat", "My pre8.txt", "noext"};

// Every kind of watch: with and without subdirectories, include and exclude masks, everything excluded,
// and d8 opened twice (spelled D8 the second time, so that a report names the watch that made it).
const BurstWatch kWatches[] = {
    {"d0", "d0", 0, "", ""},
    {"d1", "d1", 1, "", ""},
    {"d2", "d2", 1, "*.txt|*.LOG", ""},
    {"d3", "d3", 0, "*.dat\t b?.* ", "skip*"},
    {"d4", "d4", 1, "", "*.tmp | ~*"},
    {"d5", "d5", 0, "a*.txt|My *", "*.bak"},
    {"d6", "d6", 1, "*.txt", "*2?.txt|.*"},
    {"d7", "d7", 1, "", "*"},
    {"d8", "d8", 1, "*.txt|*.dat|noext", ""},
    {"d8", "D8", 1, "*.txt|*.dat|noext", ""},
};
const int kWatchCount = sizeof kWatches / sizeof kWatches[0];

std::string Narrow(const WCHAR *text) {
    char buffer[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// Wine's own path mapping, from its kernel32: the Linux writer needs Linux paths.
std::string UnixPathOf(const std::string &path) {
    typedef char *(CDECL * ToUnix)(const WCHAR *);
    ToUnix toUnix = reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name"));
    if (!toUnix) return "";
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char *unix = toUnix(wide);
    std::string result = unix ? unix : "";
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::string WindowsPathOf(const char *unixPath) {
    typedef WCHAR *(CDECL * ToDos)(const char *);
    ToDos toDos = reinterpret_cast<ToDos>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_dos_file_name"));
    WCHAR *dos = toDos ? toDos(unixPath) : nullptr;
    std::string result = dos ? Narrow(dos) : "";
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadWhole(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    fclose(f);
    return text;
}

// The Linux writer, started through Wine, which runs Linux programs but gives no handle to wait on:
// it says through files that it has ended, and it stops early when the stop file appears.
struct Writer {
    std::string work;
    bool started = false;

    std::string DoneFile() const { return work + "\\writer.done"; }
    bool Done() const { return Exists(DoneFile()); }
    std::string Outcome() const { return ReadWhole(DoneFile()); }

    bool Start() {
        std::string python = WindowsPathOf(KOVRA_PYTHON);
        std::string command = "\"" + python + "\" \"" KOVRA_BURST_WRITER "\" \"" + UnixPathOf(work) + "\" " +
                              std::to_string(kWriterSeed) + " " + std::to_string(kWriterOperations);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        started = !python.empty() && CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                                    &startup, &process);
        if (process.hProcess) CloseHandle(process.hProcess);
        if (process.hThread) CloseHandle(process.hThread);
        return started;
    }

    ~Writer() {
        if (!started) return;
        WriteTextFile(work + "\\stop", "");
        for (DWORD start = GetTickCount(); !Done() && GetTickCount() - start < kWriterStopMs;) Sleep(50);
    }
};

class Burst : public MonitorTest {
protected:
    std::string tree;

    void SetUp() override {
        MonitorTest::SetUp();
        tree = dir + "\\tree";
        ASSERT_TRUE(StartObservingReportTimes());
    }
    void TearDown() override {
        StopObservingReportTimes();
        MonitorTest::TearDown();
    }

    void MakeExistingTree() {
        MakeDirectory(tree);
        unsigned long long now = 0;
        GetSystemTimeAsFileTime(reinterpret_cast<FILETIME *>(&now));
        unsigned long long old = now - 2ull * 86400 * 10000000;  // two days ago, a second apart
        int count = 0;
        for (const char *directory : kExistingDirectories) {
            MakeDirectory(tree + "\\" + directory);
            for (const char *file : kExistingFiles) {
                std::string path = tree + "\\" + directory + "\\" + file;
                WriteTextFile(path, std::string(1 + ++count * 37 % 97, 'p'));  // the same sizes in every run
                SetFileTimes(path, old, old);
                old += 10000000;
            }
        }
    }

    std::string RootOf(int watch) const { return tree + "\\" + kWatches[watch].spelled + "\\"; }

    // The watch and relative name of a reported path, by the root it begins with; false for none.
    bool Locate(const std::string &path, BurstReport *report) const {
        for (int w = 0; w < kWatchCount; w++) {
            std::string root = RootOf(w);
            if (path.compare(0, root.size(), root) != 0) continue;
            report->watch = w;
            report->name = path.substr(root.size());
            return true;
        }
        return false;
    }
};

TEST_F(Burst, EveryChangeReportedOnce) {
    MakeExistingTree();
    DiskState initial = ScanTree(tree);
    for (int w = 0; w < kWatchCount; w++) {
        const BurstWatch &watch = kWatches[w];
        EXPECT_OPENED(Open(tree + "\\" + watch.spelled, watch.subdirs, watch.include, watch.exclude));
    }
    Writer writer{dir};
    ASSERT_TRUE(writer.Start()) << "could not start " KOVRA_PYTHON " " KOVRA_BURST_WRITER;
    DWORD start = GetTickCount();

    std::vector<BurstReport> reports;
    int unplaced = 0, timeMismatches = 0;
    bool writerEnded = false;
    for (;;) {
        ASSERT_LT(GetTickCount() - start, kDrainLimitMs) << "the drain did not end";
        HostResult r = WaitArray(writerEnded ? kQuietMs : kBusyWaitMs);
        std::vector<uint64_t> times = TakeObservedTimes();
        ASSERT_EQ(r.status, 0) << r.value.text;
        ASSERT_EQ(r.elements.size(), 5u);
        if (r.elements[0].text.empty()) {
            if (writerEnded) break;
            writerEnded = writer.Done();
            continue;
        }
        BurstReport report;
        if (!Locate(r.elements[0].text, &report) || times.size() != 2) {
            unplaced++;
            continue;
        }
        report.isNew = r.elements[1].integer;
        report.size = r.elements[2].type == kHostTypeInteger ? r.elements[2].integer : std::stoull(r.elements[2].text);
        report.lastWrite = times[1];
        if (r.elements[4].text != LocalTimeText(times[1])) timeMismatches++;
        reports.push_back(report);
    }
    double seconds = (GetTickCount() - start) / 1000.0;
    ASSERT_EQ(writer.Outcome(), "ok");
    DiskState final = ScanTree(tree);
    // Whether rescans looked up names or walked, each stored snapshot is what a walk of its tree finds now.
    int differences = 0;
    std::string firstDifference;
    ExtenderInstance *instance = DllInstance();
    for (int w = 0; w < kWatchCount; w++) {
        WatchedTree watched{instance->dirs[w]->rootPath, kWatches[w].subdirs, kWatches[w].include, kWatches[w].exclude};
        differences += CountDifferences(CopyList(instance->dirs[w]->snapshot), WalkTree(watched), &firstDifference);
    }
    EXPECT_EQ(Close().value.integer, 1);

    std::vector<WriterOp> ops;
    std::string summary;
    ASSERT_TRUE(ReadWriterLog(dir + "\\writer.log", &ops, &summary));
    std::vector<BurstWatch> watches(kWatches, kWatches + kWatchCount);
    BurstFigures f = JudgeReports(watches, initial, final, ops, reports);
    printf("burst: %d operations, %d files at the end, %d reports, %d lost, %d spurious, %d duplicated "
           "(%s; directory opened twice: %d of %d reports paired; stored snapshots against walks: %d differences; "
           "%.1f s)\n",
           f.operations, f.filesAtEnd, f.reports, f.lost, f.spurious, f.duplicated, summary.c_str(), f.paired,
           f.twiceOpenedReports, differences, seconds);
    std::string problems;
    for (const std::string &line : f.problems) problems += line + "\n";
    EXPECT_EQ(unplaced, 0) << "reports under no watch's root, or without two converted times";
    EXPECT_EQ(timeMismatches, 0) << "a report's last-write text is not the time it was converted from";
    EXPECT_EQ(f.logFaults, 0) << problems;
    EXPECT_EQ(f.lost, 0) << problems;
    EXPECT_EQ(f.spurious, 0) << problems;
    EXPECT_EQ(f.duplicated, 0) << problems;
    EXPECT_EQ(differences, 0) << firstDifference;
    EXPECT_GT(f.operations, kWriterOperations * 9 / 10);
}

}  // namespace
