// A burst through the shipped DLL: 10,000 new files made from the Linux side, as fast as the kernel takes them,
// in a new folder of a large watched tree, while a loop of KovraWait calls collects the reports. It prints when
// the first and the last report came, how long after the last write the last one came, and whether every file
// was reported exactly once.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

#include "host.h"
#include "linux_side.h"

namespace {

const int kFiles = 10000;
const int kSliceMs = 200;              // each KovraWait of the loop, as scripts wait
const DWORD kWriterDelayMs = 300;      // the loop is waiting before the burst begins
const double kQuietAfterAllSeconds = 3;  // once every file was reported: a repeat would come by then
const double kGiveUpSeconds = 60;        // no report for this long after the last write: the rest are missed
const double kGoalSeconds = 1.5;         // last report at most this long after the last write
const char kBurstFolder[] = "kovra-burst";

// One report as the loop got it.
struct Report {
    double at;
    std::string path;
    int isNew;
    std::string size;
};

std::string SizeText(const HostItem &item) {
    return item.type == kHostTypeString ? item.text : std::to_string(item.integer);
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_burst directory\n");
        return 2;
    }
    std::string tree = argv[1];
    std::string folder = tree + "\\" + kBurstFolder;
    if (Exists(folder)) LinuxRemoveTree(folder);  // left by a run that was ended

    if (!HostLoad("Kovra34i.dll") || HostCreateInstance() != 9 || !HostReadTable()) return 1;
    double start = Now();
    HostResult opened = HostCall("kovraopen", {tree, 1, "", ""});
    if (opened.status != 0) {
        fprintf(stderr, "KovraOpen %s: %s\n", tree.c_str(), opened.value.text.c_str());
        return 1;
    }
    printf("burst: %s opened in %.1f s; %d files of 6 bytes each to be made in %s\\ from the Linux side,\n"
           "while KovraWait(%d, @TRUE) is called in a loop\n",
           tree.c_str(), Now() - start, kFiles, kBurstFolder, kSliceMs);
    fflush(stdout);

    std::vector<std::string> names, paths;
    for (int i = 0; i < kFiles; i++) {
        char name[32];
        snprintf(name, sizeof name, "new%05d.txt", i);
        names.push_back(name);
        paths.push_back(folder + "\\" + name);
    }
    double began = 0, lastWrite = 0;
    int writeFailures = 0;
    volatile LONG writerDone = 0;
    std::thread writer([&] {
        Sleep(kWriterDelayMs);
        began = Now();
        if (!LinuxMakeDirectory(folder)) writeFailures++;
        writeFailures += kFiles - LinuxWriteFiles(folder, names, "burst\n");
        lastWrite = Now();
        InterlockedExchange(&writerDone, 1);
    });

    HostResetCounters();
    std::vector<Report> reports;
    double lastEvent = Now();
    std::map<std::string, int> expected;
    for (const std::string &path : paths) expected[path] = 0;
    int seen = 0;
    for (;;) {
        HostResult r = HostCall("kovrawait", {kSliceMs, 1});
        double now = Now();
        if (r.status != 0) {
            fprintf(stderr, "KovraWait: %s\n", r.value.text.c_str());
            break;
        }
        if (r.elements.size() == 5 && !r.elements[0].text.empty()) {
            reports.push_back({now, r.elements[0].text, r.elements[1].integer, SizeText(r.elements[2])});
            auto found = expected.find(r.elements[0].text);
            if (found != expected.end() && found->second++ == 0) seen++;
            lastEvent = now;
            continue;
        }
        if (!writerDone) continue;
        double quiet = now - std::max(lastEvent, lastWrite);
        if (seen == kFiles ? quiet >= kQuietAfterAllSeconds : quiet >= kGiveUpSeconds) break;
    }
    writer.join();
    int searches = HostCalls(kHookFindFirstFile);
    HostCall("kovraclose");
    HostFreeInstance();
    HostUnload();
    for (const std::string &violation : HostViolations()) fprintf(stderr, "host: %s\n", violation.c_str());
    LinuxRemoveTree(folder);

    // Each file once: missed ones, repeated ones (those first seen while still empty apart, which a rescan
    // between the file's creation and its write can show), and reports of anything else.
    int missed = 0, repeated = 0, firstEmpty = 0, others = 0;
    std::map<std::string, const Report *> first;
    for (const Report &report : reports) {
        if (!expected.count(report.path)) {
            if (others++ < 5) printf("burst: report of another path: %s\n", report.path.c_str());
            continue;
        }
        if (!first.count(report.path)) {
            first[report.path] = &report;
            continue;
        }
        if (repeated++ < 5)
            printf("burst: reported again at %.3f s (new %d, size %s), first at %.3f s (new %d, size %s): %s\n",
                   report.at - began, report.isNew, report.size.c_str(), first[report.path]->at - began,
                   first[report.path]->isNew, first[report.path]->size.c_str(), report.path.c_str());
        if (first[report.path]->size == "0") firstEmpty++;
    }
    for (const auto &file : expected)
        if (file.second == 0 && missed++ < 5) printf("burst: never reported: %s\n", file.first.c_str());
    int newFlags = 0;
    for (const auto &file : first) newFlags += file.second->isNew == 1;

    double firstReport = -1, lastReport = -1;
    for (const Report &report : reports) {
        if (!expected.count(report.path)) continue;
        if (firstReport < 0) firstReport = report.at;
        lastReport = report.at;
    }
    printf("%-34s %10s %10s %8s\n", "burst of 10,000 new files", "figure", "goal", "/goal");
    printf("%-34s %8.3f s\n", "writes (mkdir to the last close)", lastWrite - began);
    if (firstReport >= 0) {
        printf("%-34s %8.3f s\n", "first report after the burst began", firstReport - began);
        printf("%-34s %8.3f s\n", "last report after the burst began", lastReport - began);
        printf("%-34s %8.3f s %8.1f s %8.2f\n", "last report after the last write", lastReport - lastWrite,
               kGoalSeconds, (lastReport - lastWrite) / kGoalSeconds);
    }
    printf("%-34s %8d   (of %d; reported as new: %d)\n", "files reported", static_cast<int>(first.size()), kFiles,
           newFlags);
    printf("%-34s %8d %10d\n", "missed", missed, 0);
    printf("%-34s %8d %10d   (of them first seen empty: %d)\n", "repeated", repeated, 0, firstEmpty);
    printf("%-34s %8d %10d\n", "reports of other paths", others, 0);
    printf("%-34s %8d   (a walk of the whole tree makes one per folder)\n", "searches the DLL made meanwhile",
           searches);
    if (writeFailures) printf("burst: %d writes failed\n", writeFailures);
    return writeFailures || !HostViolations().empty() ? 1 : 0;
}
