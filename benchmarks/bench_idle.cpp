// The idle walk through the shipped DLL: a tree is opened, its idle walk is made due by moving the DLL's
// clock past the walk's interval, and KovraWait(200) is called in a loop, as scripts wait, until the walk
// has ended. It prints the most heap bytes the DLL held during the walk against what it held before, and the
// processor time the process used per second of waiting.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "clock.h"

#include "host.h"
#include "interface/instance.h"
#include "monitor/dirset.h"

namespace {

const int kSliceMs = 200;
const int kMaxSlices = 6000;        // twenty minutes of slices: a walk that has not ended by then never does
const double kPeakGoal = 1.10;      // heap bytes during the walk at most this many times those before it

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return static_cast<double>(static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

// The row's name: the last part of the tree's path.
std::string TreeLabel(const std::string &directory) {
    size_t slash = directory.find_last_of("\\/");
    return slash == std::string::npos ? directory : directory.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_idle [--header] directory\n");
        return 2;
    }
    if (std::string(argv[1]) == "--header") {
        printf("%-12s %9s %12s %12s %6s %6s %7s %10s %8s %9s %10s %10s %8s\n", "tree", "entries", "heap before",
               "peak in walk", "ratio", "/goal", "slices", "longest ms", "wall s", "CPU s", "CPU ms/s", "walk ms", "reports");
        return 0;
    }
    std::string tree = argv[1];
    if (!HostLoad("Kovra34i.dll") || HostCreateInstance() != 9 || !HostReadTable()) return 1;
    HostResult opened = HostCall("kovraopen", {tree, 1, "", ""});
    if (opened.status != 0) {
        fprintf(stderr, "KovraOpen %s: %s\n", tree.c_str(), opened.value.text.c_str());
        return 1;
    }
    while (!HostCall("kovrawait", {0}).value.text.empty()) {
    }
    const MonitoredDir *dir = static_cast<ExtenderInstance *>(HostInstance())->dirs[0];
    uint32_t walkedAt = dir->walkTick;
    unsigned long entries = dir->treeEntries;

    size_t before = HostBytesOutstanding();
    HostResetPeakBytes();
    // Past both the minute and fifty times the open's walk: the next wait with time to spare walks the tree.
    HostSetTickOffset(std::max<uint32_t>(61000, dir->walkMs * 50 + 1000));
    double cpuStart = ProcessCpuSeconds(), start = Now();
    int slices = 0, reports = 0;
    double longest = 0;
    bool ended = false;
    while (!ended && slices < kMaxSlices) {
        double called = Now();
        HostResult r = HostCall("kovrawait", {kSliceMs});
        longest = std::max(longest, Now() - called);
        slices++;
        if (r.status != 0) {
            fprintf(stderr, "KovraWait: %s\n", r.value.text.c_str());
            break;
        }
        if (!r.value.text.empty()) reports++;
        ended = !dir->idleWalk && dir->walkTick != walkedAt;
    }
    double wall = Now() - start, cpu = ProcessCpuSeconds() - cpuStart;
    size_t peak = HostPeakBytes();
    uint32_t walkMs = dir->walkMs;
    HostSetTickOffset(0);
    HostCall("kovraclose");
    HostFreeInstance();
    HostUnload();
    for (const std::string &violation : HostViolations()) fprintf(stderr, "host: %s\n", violation.c_str());
    double ratio = static_cast<double>(peak) / static_cast<double>(std::max<size_t>(before, 1));
    printf("%-12s %9lu %12lu %12lu %6.2f %6.2f %7d %10.0f %8.1f %9.2f %10.0f %10u %8d%s\n", TreeLabel(tree).c_str(), entries,
           static_cast<unsigned long>(before), static_cast<unsigned long>(peak), ratio, ratio / kPeakGoal, slices,
           longest * 1e3, wall, cpu, cpu * 1e3 / wall, walkMs, reports, ended ? "" : "  (the walk did not end)");
    return ended && HostViolations().empty() ? 0 : 1;
}
