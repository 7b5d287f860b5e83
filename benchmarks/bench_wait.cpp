// KovraWait through the DLL: latency from a file write to the wait's return, and the CPU an idle wait uses.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

#include "host.h"

namespace {

// Sums kernel and user time of the calling thread alone, so CPU that other threads use does not
// show in the figures. A FILETIME counts units of 100 ns, hence the factor 1e-7: a count of 50,000
// is 5 ms.
double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return static_cast<double>(static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

std::string ScratchDirectory() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string path = std::string(temp) + "kovra-bench-wait-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

// count empty files stem0000.txt, stem0001.txt and so on.
void MakeEmptyFiles(const std::string &dir, const char *stem, int count) {
    for (int i = 0; i < count; i++) {
        char name[48];
        wsprintfA(name, "\\%s%04d.txt", stem, i);
        HANDLE f = CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(f);
    }
}

}  // namespace

int main() {
    // 9 is kTableEntryCount, which the create request returns on success; its failure value, -1,
    // ends the run here.
    if (!HostLoad("Kovra34i.dll") || HostCreateInstance() != 9 || !HostReadTable()) return 1;
    std::string dir = ScratchDirectory();
    MakeEmptyFiles(dir, "existing", 20);
    HostCall("kovraopen", {dir, 0, "", ""});

    std::vector<double> latencies;
    for (int i = 0; i < 10; i++) {
        double written = 0;
        std::string path = dir + "\\new" + std::to_string(i) + ".txt";
        // The 200 ms pause gives the main thread time to enter the wait before the file appears.
        // The time is taken before CreateFileA, so the latency includes creating the file.
        std::thread writer([&] {
            Sleep(200);
            written = Now();
            HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(f);
        });
        HostResult r = HostCall("kovrawait", {-1});
        // Taken before the join, so that the writer's remaining work does not count as latency;
        // written is read only after the join, when the writer can no longer change it.
        double returned = Now();
        writer.join();
        if (r.value.text != path) printf("unexpected report: %s\n", r.value.text.c_str());
        latencies.push_back((returned - written) * 1e3);
    }
    std::sort(latencies.begin(), latencies.end());
    // With ten sorted values the median printed is the one at index 5, the upper of the two middle
    // ones.
    printf("write to return: min %.1f ms, median %.1f ms, max %.1f ms (settle pause 100 ms; goal at most 150 ms)\n",
           latencies.front(), latencies[latencies.size() / 2], latencies.back());

    double cpuBefore = ThreadCpuSeconds(), start = Now();
    HostCall("kovrawait", {3000});
    printf("idle wait of %.0f ms used %.1f ms of CPU (goal under 10 ms)\n", (Now() - start) * 1e3,
           std::max(0.0, ThreadCpuSeconds() - cpuBefore) * 1e3);
    HostCall("kovraclose");

    // A tree of 1,000 files whose idle walk is due: the wait walks it once and checks it against the
    // stored snapshot.
    MakeEmptyFiles(dir, "tree", 1000);
    HostCall("kovraopen", {dir, 1, "", ""});
    const int kWalks = 10;
    double walkCpu = 0;
    bool reported = false;
    for (int i = 1; i <= kWalks; i++) {
        // The offset grows by 61,000 ms each round, to 610,000 in the tenth, so every round starts
        // more than kReconcileMinMs (60,000) after the one before. A constant offset would make a
        // walk due only once.
        HostSetTickOffset(61000u * i);  // the minute between idle walks has passed
        cpuBefore = ThreadCpuSeconds();
        reported |= !HostCall("kovrawait", {3000}).value.text.empty();
        walkCpu += std::max(0.0, ThreadCpuSeconds() - cpuBefore);
    }
    // The 1,030 files are the 20 existing ones, the 10 of the latency runs and the 1,000 of the
    // tree.
    printf("idle wait of 3000 ms with a walk of 1,030 files due: %.1f ms of CPU on average over %d (goal under 10 ms)%s\n",
           walkCpu * 1e3 / kWalks, kWalks, reported ? "; it reported a change it should not have" : "");
    HostSetTickOffset(0);

    HostCall("kovraclose");
    HostFreeInstance();
    HostUnload();
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &data);
    // The search also yields the entries . and .., on which DeleteFileA merely fails. The files
    // must go first, since RemoveDirectoryA removes only an empty directory.
    do DeleteFileA((dir + "\\" + data.cFileName).c_str());
    while (FindNextFileA(search, &data));
    FindClose(search);
    RemoveDirectoryA(dir.c_str());
    return 0;
}
