// Soak: mixed load on ten watches for a long time; every interval prints live blocks, open handles and private bytes.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "clock.h"

#include "host.h"

namespace {

const int kDefaultSeconds = 3600;
const int kDefaultInterval = 60;
const int kNamesPerLocation = 60;      // small directories: Wine creates files slowly in big ones
const int kPostsPerSecond = 200;
const DWORD kWaitMs = 250;

// Which report form the waits ask for. The host keeps every string it makes for an array report until the
// module is unloaded, so only the path form leaves private bytes to the DLL and Wine alone.
enum Form { kPathForm, kArrayForm, kMixedForm };

struct Watch {
    const char *spelled;
    int subdirs;
    const char *include, *exclude;
};
// Subdirectories, include and exclude masks, everything excluded, and one directory opened twice.
const Watch kWatches[] = {
    {"d0", 0, "", ""},           {"d1", 1, "", ""},       {"d2", 1, "*.txt|*.LOG", ""},
    {"d3", 0, "*.dat", "skip*"}, {"d4", 1, "", "*.tmp"},  {"d5", 0, "a*.txt", "*.bak"},
    {"d6", 1, "*.txt", "*2?.txt"}, {"d7", 1, "", "*"},    {"d8", 1, "*.txt|*.dat", ""},
    {"D8", 1, "*.txt|*.dat", ""},
};
const char *const kLocations[] = {"d0", "d0\\sub", "d1", "d1\\old", "d1\\old\\deep", "d2", "d2\\old", "d3",
                                  "d4", "d4\\old", "d5", "d6", "d6\\old", "d7", "d8", "d8\\old"};
const int kLocationCount = sizeof kLocations / sizeof kLocations[0];
const char *const kExtensions[] = {".txt", ".TXT", ".LOG", ".dat", ".tmp", ".bak"};
const char *const kStems[] = {"a", "b", "skip", "f"};

// A small fixed-seed generator, so that every soak runs the same load.
struct Random {
    uint32_t state;
    uint32_t Next(uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    }
};

// The file operations of the load: one thread, on its own model of which names exist.
struct Writer {
    std::string root;
    Random random{20240601};
    std::vector<std::vector<bool>> present;
    volatile LONG operations = 0;
    volatile LONG files = 0;

    std::string Path(int location, int name) const {
        char text[64];
        wsprintfA(text, "\\%s\\%s%02d%s", kLocations[location], kStems[name % 4], name, kExtensions[name / 4 % 6]);
        return root + text;
    }

    void Write(const std::string &path, DWORD disposition, int bytes) {
        HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return;
        std::string data(bytes, 'w');
        DWORD written;
        WriteFile(f, data.data(), bytes, &written, nullptr);
        CloseHandle(f);
    }

    // Creates while a directory is less than half full, deletes and renames more as it fills.
    void OneOperation() {
        int location = random.Next(kLocationCount), name = random.Next(kNamesPerLocation);
        std::string path = Path(location, name);
        bool exists = present[location][name];
        int choice = random.Next(100);
        if (!exists) {
            Write(path, CREATE_NEW, random.Next(2000));
            present[location][name] = true;
            files++;
        } else if (choice < 40) {
            Write(path, OPEN_EXISTING, 1 + random.Next(500));
        } else if (choice < 60) {
            int toLocation = random.Next(kLocationCount), toName = random.Next(kNamesPerLocation);
            if ((toLocation != location || toName != name) &&
                MoveFileExA(path.c_str(), Path(toLocation, toName).c_str(), MOVEFILE_REPLACE_EXISTING)) {
                if (present[toLocation][toName]) files--;
                present[location][name] = false;
                present[toLocation][toName] = true;
            }
        } else {
            DeleteFileA(path.c_str());
            present[location][name] = false;
            files--;
        }
        operations++;
    }

    // Bursts of 20 to 200 operations with pauses of 20 to 600 ms, until stop is set.
    void Run(HANDLE stop) {
        present.assign(kLocationCount, std::vector<bool>(kNamesPerLocation, false));
        do {
            for (int n = 20 + random.Next(181); n > 0; n--) OneOperation();
        } while (WaitForSingleObject(stop, 20 + random.Next(581)) == WAIT_TIMEOUT);
    }
};

// Posts to the host window at a steady rate until stop is set.
struct Poster {
    HWND window;
    volatile LONG posted = 0;

    void Run(HANDLE stop) {
        double start = Now();
        while (WaitForSingleObject(stop, 5) == WAIT_TIMEOUT) {
            LONG due = static_cast<LONG>((Now() - start) * kPostsPerSecond);
            while (posted < due && PostMessageA(window, WM_APP, 0, 0)) posted++;
        }
    }
};

std::string MakeTree() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string root = std::string(temp) + "kovra-soak-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(root.c_str(), nullptr);
    for (const char *location : kLocations) CreateDirectoryA((root + "\\" + location).c_str(), nullptr);
    return root;
}

void RemoveTree(const std::string &path) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName, child = path + "\\" + name;
            if (name == "." || name == "..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(child);
            else DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &data));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// The process's private committed bytes. Windows gives them as PrivateUsage and as PagefileUsage (the commit
// charge); Wine 8 leaves PrivateUsage at 0 and fills only PagefileUsage.
SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

void PrintFigures(double elapsed, const Writer &writer, long reports, const Poster &poster) {
    printf("%7.0f s  ops %8ld  files %4ld  reports %8ld  messages %8ld/%-8d  blocks %5d  searches %d  notifications %2d"
           "  journals %2d/%2d  private %8lu KiB  host strings %d\n",
           elapsed, writer.operations, writer.files, reports, poster.posted, HostMessagesDispatched(),
           HostBlocksOutstanding(), HostSearchHandlesOpen(), HostNotifyHandlesOpen(), HostFileHandlesOpen(),
           HostEventHandlesOpen(), static_cast<unsigned long>(PrivateBytes() / 1024), HostStringServiceCalls());
    fflush(stdout);
    // The host keeps the DLL's search patterns; left alone, that list would show in the private bytes,
    // which are to follow the DLL.
    HostForgetSearchPatterns();
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : kDefaultSeconds;
    int interval = argc > 2 ? atoi(argv[2]) : kDefaultInterval;
    std::string formName = argc > 3 ? argv[3] : "path";
    Form form = formName == "path" ? kPathForm : formName == "array" ? kArrayForm : kMixedForm;
    if (seconds <= 0 || interval <= 0 || (form == kMixedForm && formName != "mixed")) {
        fprintf(stderr, "usage: soak [SECONDS [INTERVAL [path|array|mixed]]]   (defaults %d, %d, path)\n",
                kDefaultSeconds, kDefaultInterval);
        return 2;
    }
    if (!HostLoad("Kovra34i.dll") || HostCreateInstance() != 9 || !HostReadTable()) return 1;
    std::string root = MakeTree();
    for (const Watch &w : kWatches) {
        HostResult r = HostCall("kovraopen", {root + "\\" + w.spelled, w.subdirs, w.include, w.exclude});
        if (r.status != 0) {
            fprintf(stderr, "%s\n", r.value.text.c_str());
            return 1;
        }
    }
    printf("soak: %d s on ten watches in %s, %s form, figures every %d s\n", seconds, root.c_str(), formName.c_str(),
           interval);
    Writer writer;
    writer.root = root;
    Poster poster;
    poster.window = HostWindow();
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread writing([&] { writer.Run(stop); });
    std::thread posting([&] { poster.Run(stop); });

    long reports = 0;
    double start = Now(), nextFigures = start;
    for (int call = 0; Now() - start < seconds; call++) {
        if (Now() >= nextFigures) {
            PrintFigures(Now() - start, writer, reports, poster);
            nextFigures += interval;
        }
        int array = form == kArrayForm || (form == kMixedForm && call % 2);
        HostResult r = HostCall("kovrawait", {static_cast<int>(kWaitMs), array});
        bool reported = array ? !r.elements.empty() && !r.elements[0].text.empty() : !r.value.text.empty();
        if (r.status != 0) fprintf(stderr, "KovraWait: %s\n", r.value.text.c_str());
        if (reported) reports++;
    }
    SetEvent(stop);
    writing.join();
    posting.join();
    CloseHandle(stop);
    while (!HostCall("kovrawait", {1000}).value.text.empty()) reports++;
    PrintFigures(Now() - start, writer, reports, poster);

    HostCall("kovraclose");
    int blocks = HostBlocksOutstanding(), searches = HostSearchHandlesOpen(), notifies = HostNotifyHandlesOpen();
    int journals = HostFileHandlesOpen() + HostEventHandlesOpen();
    HostFreeInstance();
    int leftAfterFree = HostBlocksOutstanding();
    printf("after KovraClose: blocks %d, searches %d, notifications %d, journal handles %d; after freeing the "
           "instance: blocks %d\n", blocks, searches, notifies, journals, leftAfterFree);
    HostUnload();
    RemoveTree(root);
    return searches || notifies || journals || leftAfterFree ? 1 : 0;
}
