// kovrahost demo: the extender at work on a temporary folder, with a second thread writing while KovraWait
// runs; every report is printed and the whole set is checked against what the writes must produce.
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "change.h"
#include "commands.h"
#include "session.h"

namespace {

const int kWaitSliceMs = 1000;       // each KovraWait of the demo; the demo ends at the first empty one after the writer
const DWORD kStepTimeoutMs = 10000;  // longest the writer waits for a step's reports before it goes on
const DWORD kQuietMs = 300;          // pause after a step's reports, so that the next step starts on an idle wait
const DWORD kDemoLimitMs = 60000;    // the demo gives up after this long
const int kBurstWrites = 20;

const char kExistingText[] = "first line\n";
const char kAppendedText[] = "second line\n";
const char kNewText[] = "hello, world\n";
const char kInnerText[] = "inside\n";
const char kBurstText[] = "burst\n";

struct Folders {
    std::string root;     // removed at the end
    std::string watched;  // opened twice
    std::string staging;  // where the subfolder is made before it is moved in
};

volatile LONG g_reportsSeen;

std::string TempRoot() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "kovra-demo-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount());
}

bool WriteFileText(const std::string &path, const std::string &text, bool append) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (append) SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

// Many writes through one handle without a pause: the extender collects them and reports the file once.
void WriteBurst(const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    for (int i = 0; i < kBurstWrites; i++) WriteFile(file, kBurstText, sizeof kBurstText - 1, &written, nullptr);
    CloseHandle(file);
}

void RemoveTree(const std::string &path) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(child);
            else DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &data));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// One step of the writer and the number of reports it brings: one per open that admits the file.
struct Step {
    const char *what;
    int reports;
    void (*write)(const Folders &f);
};

const Step kSteps[] = {
    {"creates new.txt", 2, [](const Folders &f) { WriteFileText(f.watched + "\\new.txt", kNewText, false); }},
    {"appends a line to existing.txt", 2,
     [](const Folders &f) { WriteFileText(f.watched + "\\existing.txt", kAppendedText, true); }},
    {"creates scratch.tmp (admitted by neither open)", 0,
     [](const Folders &f) { WriteFileText(f.watched + "\\scratch.tmp", "scratch\n", false); }},
    // Made elsewhere and moved in with one rename, so that the file is there when the rename is noticed.
    {"moves in a new subfolder sub holding inner.txt", 1,
     [](const Folders &f) {
         CreateDirectoryA((f.staging + "\\sub").c_str(), nullptr);
         WriteFileText(f.staging + "\\sub\\inner.txt", kInnerText, false);
         MoveFileA((f.staging + "\\sub").c_str(), (f.watched + "\\sub").c_str());
     }},
    {"writes burst.txt 20 times without a pause", 2, [](const Folders &f) { WriteBurst(f.watched + "\\burst.txt"); }},
};

void RunWriter(const Folders &f) {
    LONG expected = 0;
    for (const Step &step : kSteps) {
        step.write(f);
        expected += step.reports;
        DWORD start = GetTickCount();
        while (InterlockedCompareExchange(&g_reportsSeen, 0, 0) < expected && GetTickCount() - start < kStepTimeoutMs)
            Sleep(20);
        Sleep(kQuietMs);
    }
}

std::string LocalTimeText(const FILETIME &utc) {
    FILETIME local;
    SYSTEMTIME t;
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &t);
    char text[32];
    snprintf(text, sizeof text, "%04u:%02u:%02u:%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

// The report a file must give: its kind and size as the writer made it, its times as the file has them now,
// in this process's local time, the same conversion the extender makes.
Change Expect(const std::string &path, bool isNew, size_t size) {
    Change c;
    c.path = path;
    c.isNew = isNew;
    c.size = std::to_string(size);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        c.created = LocalTimeText(data.ftCreationTime);
        c.modified = LocalTimeText(data.ftLastWriteTime);
    }
    return c;
}

std::vector<std::string> ExpectedRows(const Folders &f) {
    const std::string &w = f.watched;
    Change rows[] = {
        Expect(w + "\\new.txt", true, sizeof kNewText - 1),
        Expect(w + "\\existing.txt", false, sizeof kExistingText - 1 + sizeof kAppendedText - 1),
        Expect(w + "\\sub\\inner.txt", true, sizeof kInnerText - 1),
        Expect(w + "\\burst.txt", true, kBurstWrites * (sizeof kBurstText - 1)),
    };
    int opensAdmitting[] = {2, 2, 1, 2};
    std::vector<std::string> expected;
    for (int i = 0; i < 4; i++)
        for (int n = 0; n < opensAdmitting[i]; n++) expected.push_back(FormatChange(rows[i], kFormatText, "", false));
    return expected;
}

// Prints every row that one list has and the other lacks; true when the two hold the same rows.
bool CompareRows(std::vector<std::string> expected, std::vector<std::string> seen) {
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> missing, unexpected;
    std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(), std::back_inserter(missing));
    std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
    for (const std::string &row : missing) printf("demo: missing report:    %s\n", row.c_str());
    for (const std::string &row : unexpected) printf("demo: unexpected report: %s\n", row.c_str());
    return missing.empty() && unexpected.empty();
}

bool OpenTwice(const Folders &f) {
    struct {
        int subdirs;
        const char *include, *exclude;
    } opens[] = {{1, "*.txt", ""}, {0, "", "*.tmp"}};
    for (auto &o : opens) {
        HostResult r = HostCall("kovraopen", {f.watched, o.subdirs, o.include, o.exclude});
        printf("KovraOpen(folder, %d, \"%s\", \"%s\") = %s\n", o.subdirs, o.include, o.exclude,
               r.status ? r.value.text.c_str() : std::to_string(r.value.integer).c_str());
        if (r.status) return false;
    }
    return true;
}

// Waits and prints reports until the writer is done and a wait ends empty; returns the rows.
std::vector<std::string> CollectReports(const volatile LONG *writerDone) {
    std::vector<std::string> rows;
    DWORD start = GetTickCount();
    printf("%s\n", TextHeader().c_str());
    while (GetTickCount() - start < kDemoLimitMs) {
        bool lastRound = InterlockedCompareExchange((volatile LONG *)writerDone, 0, 0) != 0;
        HostResult r = HostCall("kovrawait", {kWaitSliceMs, 1});
        Change change;
        if (r.status != 0) {
            printf("KovraWait: %s\n", r.value.text.c_str());
            break;
        }
        if (!ChangeFromResult(r, &change)) {
            if (lastRound) break;
            continue;
        }
        rows.push_back(FormatChange(change, kFormatText, "", false));
        printf("%s\n", rows.back().c_str());
        fflush(stdout);
        InterlockedIncrement(&g_reportsSeen);
    }
    return rows;
}

}  // namespace

int DemoCommand() {
    if (!OpenSessionOrSay(kExtenderFile)) return kExitError;
    char title[256] = {};
    int32_t version = HostQuery(1, title, sizeof title);
    Folders f;
    f.root = TempRoot();
    f.watched = f.root + "\\watched";
    f.staging = f.root + "\\staging";
    CreateDirectoryA(f.root.c_str(), nullptr);
    CreateDirectoryA(f.watched.c_str(), nullptr);
    CreateDirectoryA(f.staging.c_str(), nullptr);
    WriteFileText(f.watched + "\\existing.txt", kExistingText, false);

    printf("%s %d: demo on %s\n", title, version, f.watched.c_str());
    printf("The folder holds existing.txt. It is opened twice: with subfolders and only *.txt files, and\n"
           "without subfolders and without *.tmp files. While KovraWait runs, a second thread\n");
    for (const Step &step : kSteps) printf("  %s\n", step.what);
    bool ok = OpenTwice(f);
    std::vector<std::string> rows;
    if (ok) {
        volatile LONG writerDone = 0;
        std::thread writer([&] {
            RunWriter(f);
            InterlockedExchange(&writerDone, 1);
        });
        rows = CollectReports(&writerDone);
        writer.join();
    }
    HostResult closed = HostCall("kovraclose");
    printf("KovraClose() = %d\n", closed.value.integer);
    bool clean = CloseSessionOrSay();
    printf("instance freed (request -3)%s\n", clean ? ", nothing left allocated or open" : "");
    ok = ok && CompareRows(ExpectedRows(f), rows) && clean;
    RemoveTree(f.root);
    printf("demo: %s\n", ok ? "every report as expected" : "FAILED");
    return ok ? kExitOk : kExitError;
}
