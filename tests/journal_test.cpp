// The change journal through the shipped DLL: a rescan of the reported names leaves exactly what a rescan of
// the whole tree leaves, every fallback reports what a full rescan reports, and a partial rescan searches little.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/masks.h"
#include "monitor/snapshot.h"
#include "monitor_fixture.h"
#include "snapshot_check.h"

namespace {

const int kQuietMs = 500;        // a wait this long that returns nothing ends a drain
const int kFirstReportMs = 5000; // the longest a change may take to be reported

// One report as KovraWait handed it over in array form, or as a difference of two snapshots must give it.
struct Report {
    std::string path, size, creation, lastWrite;
    int isNew;
    bool operator<(const Report &o) const {
        return std::tie(path, isNew, size, creation, lastWrite) < std::tie(o.path, o.isNew, o.size, o.creation, o.lastWrite);
    }
};

std::string Describe(const Report &r) {
    return r.path + " new " + std::to_string(r.isNew) + " size " + r.size + " " + r.creation + " " + r.lastWrite;
}

Report ReportOf(const std::string &root, const Entry &e, int isNew) {
    return Report{root + e.name, std::to_string(e.size), LocalTimeText(e.creationTime), LocalTimeText(e.lastWriteTime), isNew};
}

// What a rescan must queue between two snapshots: each new name, and each name whose last-write time differs.
std::vector<Report> Differences(const std::string &root, const Snapshot &before, const Snapshot &after) {
    auto less = [](const std::string &a, const std::string &b) { return CompareNames(a.c_str(), b.c_str()) < 0; };
    std::map<std::string, const Entry *, decltype(less)> old(less);
    for (const Entry &e : before) old[e.name] = &e;
    std::vector<Report> reports;
    for (const Entry &e : after) {
        auto found = old.find(e.name);
        if (found == old.end()) reports.push_back(ReportOf(root, e, 1));
        else if (found->second->lastWriteTime != e.lastWriteTime) reports.push_back(ReportOf(root, e, 0));
    }
    return reports;
}

bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && lstrcmpiA(text.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

// What one step of changes gave, summed over the directories.
struct StepResult {
    int reports = 0, expected = 0, differences = 0, lost = 0, duplicated = 0;
    int partial = 0, full = 0;       // rescans, told apart by the searches the DLL made
    int searches = 0;                // FindFirstFileA calls of the DLL during the step
    std::string firstProblem;
};

// Follows the DLL's directories: after each step of changes it drains KovraWait and checks the stored
// snapshots against full rescans and the reports against their differences.
class Verifier {
public:
    // Call after the KovraOpen calls; takes the first expected snapshots.
    void Start() {
        ExtenderInstance *instance = DllInstance();
        roots_.clear();
        previous_.clear();
        for (int i = 0; i < instance->dirCount; i++) {
            roots_.push_back(instance->dirs[i]->rootPath);
            previous_.push_back(FullSnapshot(instance->dirs[i]));
        }
        HostResetCounters();
    }

    // The changes of the step are done; the DLL has not yet waited for them.
    StepResult Step() {
        StepResult result;
        ExtenderInstance *instance = DllInstance();
        std::vector<Snapshot> next;
        std::multiset<Report> expected;
        for (size_t i = 0; i < roots_.size(); i++) {
            next.push_back(FullSnapshot(instance->dirs[i]));
            for (const Report &r : Differences(roots_[i], previous_[i], next[i])) expected.insert(r);
        }
        result.expected = static_cast<int>(expected.size());

        std::multiset<Report> reported;
        for (int timeout = expected.empty() ? kQuietMs : kFirstReportMs;; timeout = kQuietMs) {
            HostResult r = HostCall("kovrawait", {timeout, 1});
            EXPECT_EQ(0, r.status) << MessageOf(r);
            if (r.elements.size() != 5 || r.elements[0].text.empty()) break;
            const std::vector<HostItem> &e = r.elements;
            std::string size = e[2].type == kHostTypeString ? e[2].text : std::to_string(e[2].integer);
            reported.insert(Report{e[0].text, size, e[3].text, e[4].text, e[1].integer});
        }
        result.reports = static_cast<int>(reported.size());
        for (auto r = expected.begin(); r != expected.end(); r = expected.upper_bound(*r)) {
            int missing = static_cast<int>(expected.count(*r)) - static_cast<int>(reported.count(*r));
            if (missing > 0) {
                result.lost += missing;
                if (result.firstProblem.empty()) result.firstProblem = "lost: " + Describe(*r);
            }
        }
        for (auto r = reported.begin(); r != reported.end(); r = reported.upper_bound(*r)) {
            int extra = static_cast<int>(reported.count(*r)) - static_cast<int>(expected.count(*r));
            if (extra > 0) {
                result.duplicated += extra;
                if (result.firstProblem.empty()) result.firstProblem = "not expected: " + Describe(*r);
            }
        }

        std::vector<std::string> patterns = HostSearchPatterns();
        result.searches = HostCalls(kHookFindFirstFileA);
        for (size_t i = 0; i < roots_.size(); i++) {
            result.differences += CountDifferences(CopyList(instance->dirs[i]->snapshot), next[i], &result.firstProblem);
            switch (RescanKind(i, patterns)) {
            case 'F': result.full++; break;
            case 'P': result.partial++; break;
            }
        }
        previous_ = next;
        HostResetCounters();
        return result;
    }

    const std::string &Root(size_t i) const { return roots_[i]; }

private:
    std::vector<std::string> roots_;
    std::vector<Snapshot> previous_;

    // 'F' when the DLL walked the directory's root during the step, 'P' when it searched only below it,
    // ' ' when it did not search it at all. Searches under a longer root belong to that directory.
    char RescanKind(size_t i, const std::vector<std::string> &patterns) const {
        char kind = ' ';
        for (const std::string &p : patterns) {
            if (!StartsWithNoCase(p, roots_[i])) continue;
            bool deeper = false;
            for (size_t j = 0; j < roots_.size(); j++)
                deeper |= roots_[j].size() > roots_[i].size() && StartsWithNoCase(p, roots_[j]);
            if (deeper) continue;
            if (p.size() == roots_[i].size() + 1 && p.back() == '*') return 'F';
            kind = 'P';
        }
        return kind;
    }
};

// Files and folders of a tree, relative to its root, in the order the system lists them.
struct Listing {
    std::vector<std::string> files, folders;
};

void ListTree(const std::string &root, const std::string &relative, Listing *out) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((root + "\\" + relative + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> below;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out->folders.push_back(relative + name);
            below.push_back(relative + name + "\\");
        } else {
            out->files.push_back(relative + name);
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
    for (const std::string &folder : below) ListTree(root, folder, out);
}

using Journal = MonitorTest;

// ---- Equivalence ----

// Wine reports changes inside a folder that was renamed or moved within a watched tree under the path the
// folder had before (after moving X\d1 to X\Y\d2, a new file in it comes as X\d1\new.txt), and a folder
// moved from one watched tree into another is covered by neither. Windows reports the current path. Under
// Wine the random changes therefore leave alone what lies in such a folder, and move or remove the folder
// only as a whole.
bool RenamedFoldersKeepTheirOldPaths() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A tree of four regions, each the root of one monitored directory, and files at the top for a fifth that
// takes no subdirectories; random changes are made to it by this thread between waits.
class RandomTree {
public:
    RandomTree(const std::string &root, const std::string &outside, unsigned seed)
        : root_(root), outside_(outside), random_(seed) {}

    static const std::vector<std::string> &Regions() {
        static const std::vector<std::string> regions = {"A", "B", "C", "D"};
        return regions;
    }

    void Build() {
        const struct {
            const char *region;
            int folders, filesPerFolder, topFiles;
        } plan[] = {{"A", 8, 10, 10}, {"B", 2, 4, 80}, {"C", 9, 11, 4}, {"D", 6, 10, 20}};
        for (const auto &p : plan) {
            std::string region = std::string(p.region) + "\\";
            ASSERT_TRUE(MakeDirectory(Path(p.region)));
            for (int f = 0; f < p.topFiles; f++) NewFile(region, f % 4 == 3 ? ".dat" : ".txt");
            std::vector<std::string> parents = {region};
            for (int d = 0; d < p.folders; d++) {
                std::string folder = parents[Pick(parents.size())] + FolderName();
                ASSERT_TRUE(MakeDirectory(Path(folder)));
                if (Depth(folder) < 3) parents.push_back(folder + "\\");
                for (int f = 0; f < p.filesPerFolder; f++) NewFile(folder + "\\", "");
            }
        }
        for (int f = 0; f < 80; f++) NewFile("", ".txt");
    }

    // One random change.
    void Change() {
        Listing tree;
        ListTree(root_, "", &tree);
        tree.files.erase(std::remove_if(tree.files.begin(), tree.files.end(), [this](const std::string &file) {
                             return InMovedFolder(file);
                         }),
                         tree.files.end());
        std::vector<std::string> parents = {""}, movable;   // folders that take files; folders that may go
        for (const std::string &region : Regions()) parents.push_back(region + "\\");
        for (const std::string &folder : tree.folders) {
            if (Depth(folder) == 0) continue;
            bool moved = InMovedFolder(folder);
            if (!moved || IsMovedFolder(folder)) movable.push_back(folder);
            if (!moved && Depth(folder) < 4) parents.push_back(folder + "\\");
        }
        std::vector<std::string> folderParents(parents.begin() + 1, parents.end());
        int roll = static_cast<int>(random_() % 100);
        if (roll < 25 || tree.files.empty()) {
            NewFile(parents[Pick(parents.size())], "");
        } else if (roll < 45) {
            std::string file = tree.files[Pick(tree.files.size())];
            if (random_() % 2) AppendTextFile(Path(file), Content());
            else WriteTextFile(Path(file), Content());
        } else if (roll < 55) {
            std::string file = tree.files[Pick(tree.files.size())];
            MoveFileA(Path(file).c_str(), Path(parents[Pick(parents.size())] + FileName("")).c_str());
        } else if (roll < 65) {
            DeleteFileA(Path(tree.files[Pick(tree.files.size())]).c_str());
        } else if (roll < 70) {
            MakeDirectory(Path(folderParents[Pick(folderParents.size())] + FolderName()));
        } else if (roll < 77) {
            std::string folder = folderParents[Pick(folderParents.size())] + FolderName();
            MakeDirectory(Path(folder));
            for (int n = 1 + Pick(4); n > 0; n--) NewFile(folder + "\\", "");
        } else if (roll < 84 && !movable.empty()) {
            std::string folder = movable[Pick(movable.size())];
            std::string parent = folderParents[Pick(folderParents.size())];
            std::string target = parent + FolderName();
            if (!StartsWithNoCase(parent, folder + "\\") && MoveFileA(Path(folder).c_str(), Path(target).c_str()) &&
                RenamedFoldersKeepTheirOldPaths())
                moved_.push_back(target);
        } else if (roll < 91) {
            std::string staged = outside_ + "\\" + FolderName();
            MakeDirectory(staged);
            for (int n = 1 + Pick(4); n > 0; n--) WriteTextFile(staged + "\\" + FileName(""), Content());
            if (random_() % 2) {
                MakeDirectory(staged + "\\inner");
                WriteTextFile(staged + "\\inner\\" + FileName(""), Content());
            }
            MoveFileA(staged.c_str(), Path(folderParents[Pick(folderParents.size())] + FolderName()).c_str());
        } else if (roll < 95 && !movable.empty()) {
            MoveFileA(Path(movable[Pick(movable.size())]).c_str(), (outside_ + "\\" + FolderName()).c_str());
        } else if (!movable.empty()) {
            RemoveTree(Path(movable[Pick(movable.size())]));
        } else {
            NewFile("", "");
        }
    }

    int Pick(size_t n) { return static_cast<int>(random_() % n); }

private:
    std::string root_, outside_;
    std::mt19937 random_;
    int serial_ = 0;
    std::vector<std::string> moved_;  // folders moved within the tree, where Wine reports old paths

    bool IsMovedFolder(const std::string &folder) const {
        return std::find(moved_.begin(), moved_.end(), folder) != moved_.end();
    }
    bool InMovedFolder(const std::string &relative) const {
        for (const std::string &folder : moved_)
            if (relative == folder || StartsWithNoCase(relative, folder + "\\")) return true;
        return false;
    }

    std::string Path(const std::string &relative) const { return root_ + "\\" + relative; }
    static int Depth(const std::string &relative) { return static_cast<int>(std::count(relative.begin(), relative.end(), '\\')); }

    // Names that the masks tell apart and that the name order sorts in several ways.
    std::string FileName(const char *extension) {
        static const char *stems[] = {"f", "F", "_f", "~f", "zf", "a b", "Q"};
        static const char *extensions[] = {".txt", ".dat", ".tmp", ".log", ".TXT"};
        std::string ext = *extension ? extension : extensions[Pick(5)];
        return std::string(stems[Pick(7)]) + std::to_string(++serial_) + ext;
    }
    std::string FolderName() {
        static const char *stems[] = {"d", "D", "_d", "z d"};
        return std::string(stems[Pick(4)]) + std::to_string(++serial_);
    }
    std::string Content() { return std::string(Pick(40), 'x'); }
    void NewFile(const std::string &folder, const char *extension) { WriteTextFile(Path(folder + FileName(extension)), Content()); }
};

TEST_F(Journal, RescansOfReportedNamesEqualFullRescansOverRandomChanges) {
    const int kSteps = 50;
    const unsigned kSeed = 20240610;
    DWORD start = GetTickCount();
    std::string outside = MakeScratchDirectory();
    RandomTree tree(dir, outside, kSeed);
    tree.Build();
    if (HasFatalFailure()) return;
    EXPECT_OPENED(Open(In("A"), 1));
    EXPECT_OPENED(Open(In("B"), 0, "*.txt"));
    EXPECT_OPENED(Open(In("C"), 1, "*.txt|*.dat", "~*|*z*"));
    EXPECT_OPENED(Open(In("D"), 1, "", "*.tmp"));
    EXPECT_OPENED(Open(dir, 0, "*.txt"));
    Verifier verifier;
    verifier.Start();

    StepResult total;
    int operations = 0;
    std::mt19937 sizes(kSeed + 1);
    for (int step = 0; step < kSteps; step++) {
        for (int n = 1 + static_cast<int>(sizes() % 8); n > 0; n--, operations++) tree.Change();
        StepResult r = verifier.Step();
        EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << "step " << step << ": " << r.firstProblem;
        total.reports += r.reports;
        total.expected += r.expected;
        total.differences += r.differences;
        total.lost += r.lost;
        total.duplicated += r.duplicated;
        total.partial += r.partial;
        total.full += r.full;
        total.searches += r.searches;
    }
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
    printf("journal equivalence: %d steps, %d operations, %d reports (%d expected), %d differences, %d lost, "
           "%d duplicated, %d partial and %d full rescans, %d searches, %lu ms\n",
           kSteps, operations, total.reports, total.expected, total.differences, total.lost, total.duplicated,
           total.partial, total.full, total.searches, static_cast<unsigned long>(GetTickCount() - start));
    EXPECT_EQ(0, total.differences);
    EXPECT_EQ(0, total.lost);
    EXPECT_EQ(0, total.duplicated);
    EXPECT_GT(total.partial, total.full) << "most rescans of this tree should look up just the reported names";
    EXPECT_GT(total.full, 0) << "deleted trees should make some rescans walk the whole tree";
}

// ---- Fallbacks: each reports exactly what a full rescan reports ----

enum Fallback { kNoFallback, kOverflow, kUnconvertibleName, kNoJournal, kUnreadableRecord };

struct FallbackCase {
    const char *name;
    Fallback kind;
};

class JournalFallback : public MonitorTest, public ::testing::WithParamInterface<FallbackCase> {};

void MakeFiles(const std::string &folder, const char *stem, int count) {
    for (int i = 0; i < count; i++) WriteTextFile(folder + "\\" + stem + std::to_string(i) + ".txt", "abc");
}

TEST_P(JournalFallback, ReportsWhatAFullRescanReports) {
    const FallbackCase &c = GetParam();
    ASSERT_TRUE(MakeDirectory(In("sub")));
    // 160 files: the four names of the step cost less to look up than a walk, so only a fallback walks.
    MakeFiles(dir, "old", 80);
    MakeFiles(In("sub"), "old", 80);
    if (c.kind == kOverflow) HostSetJournalBufferLimit(16);   // smaller than any record
    if (c.kind == kNoJournal) HostFailCall(kHookCreateFileA, 1, ERROR_ACCESS_DENIED);
    EXPECT_OPENED(Open(dir, 1));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    EXPECT_EQ(c.kind != kNoJournal, watched->journal != nullptr);
    EXPECT_EQ(c.kind != kNoJournal, HostFileHandlesOpen() == 1);
    if (c.kind == kNoJournal) EXPECT_EQ(0, HostEventHandlesOpen());
    Verifier verifier;
    verifier.Start();

    // The change that needs the fallback, with ordinary ones around it.
    if (c.kind == kUnreadableRecord) HostFailCall(kHookGetOverlappedResult, 1, ERROR_INVALID_PARAMETER);
    MakeFiles(In("sub"), "new", 2);
    AppendTextFile(In("old3.txt"), "more");
    if (c.kind == kUnconvertibleName) {
        std::wstring wide(dir.begin(), dir.end());
        HANDLE file = CreateFileW((wide + L"\\\u4e2d.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written;
        WriteFile(file, "12345", 5, &written, nullptr);
        CloseHandle(file);
    }
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences) << r.firstProblem;
    EXPECT_EQ(0, r.lost) << r.firstProblem;
    EXPECT_EQ(0, r.duplicated) << r.firstProblem;
    EXPECT_GE(r.reports, 3);
    EXPECT_EQ(c.kind != kNoFallback, r.full == 1) << "only a fallback walks the whole tree";
    EXPECT_EQ(c.kind == kNoFallback, r.partial == 1);

    // Later changes are still reported as a full rescan reports them.
    HostClearFaults();
    AppendTextFile(In("sub\\old7.txt"), "again");
    WriteTextFile(In("late.txt"), "late");
    r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(2, r.reports);
    EXPECT_EQ(1, Close().value.integer);
    EXPECT_EQ(0, HostFileHandlesOpen());
    EXPECT_EQ(0, HostEventHandlesOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalFallback,
                         ::testing::Values(FallbackCase{"NoFallback", kNoFallback},
                                           FallbackCase{"Overflow", kOverflow},
                                           FallbackCase{"UnconvertibleName", kUnconvertibleName},
                                           FallbackCase{"NoJournal", kNoJournal},
                                           FallbackCase{"UnreadableRecord", kUnreadableRecord}),
                         [](const ::testing::TestParamInfo<FallbackCase> &info) { return std::string(info.param.name); });

// ---- A walk that could not read a folder is done again ----

bool WalkedRoot(const std::string &root) {
    for (const std::string &p : HostSearchPatterns())
        if (p == root + "\\*") return true;
    return false;
}

// The first snapshot's search of a folder fails: the next change makes a walk of the whole tree, which
// finds the folder's files (as new, since the stored snapshot lacks them); after that walk has read
// everything, single changes are looked up again.
TEST_F(Journal, FolderLeftOutByAFailedSearchIsFoundAtTheNextChange) {
    MakeFiles(dir, "old", 100);
    ASSERT_TRUE(MakeDirectory(In("sub")));
    MakeFiles(In("sub"), "s", 3);
    HostResetCounters();
    HostFailCall(kHookFindFirstFileA, 3, ERROR_ACCESS_DENIED);  // the probe, the root, then sub
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_EQ(3, HostCalls(kHookFindFirstFileA));

    HostResetCounters();
    WriteTextFile(In("new.txt"), "new");
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{In("new.txt"), In("sub\\s0.txt"), In("sub\\s1.txt"), In("sub\\s2.txt")}), paths);
    EXPECT_TRUE(WalkedRoot(dir)) << "the rescan after an unread folder walks the whole tree";

    HostResetCounters();
    AppendTextFile(In("old5.txt"), "more");
    EXPECT_EQ((std::vector<std::string>{In("old5.txt")}), AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_FALSE(WalkedRoot(dir)) << "once the tree was read whole, a single change is looked up";
    EXPECT_EQ(1, Close().value.integer);
}

// ---- A partial rescan searches only what changed ----

const int kFolders = 50;

// kFolders folders of four files each.
bool MakeFolders(const std::string &root) {
    for (int d = 0; d < kFolders; d++) {
        std::string folder = root + "\\folder" + std::to_string(d);
        if (!MakeDirectory(folder)) return false;
        MakeFiles(folder, "file", 4);
    }
    return true;
}

TEST_F(Journal, OneChangeInALargeTreeSearchesLittle) {
    ASSERT_TRUE(MakeFolders(dir));
    EXPECT_OPENED(Open(dir, 1));
    Verifier verifier;
    verifier.Start();
    const struct {
        const char *what;
        int reports;
        void (*change)(const std::string &root);
    } cases[] = {
        {"write", 1, [](const std::string &root) { AppendTextFile(root + "\\folder37\\file2.txt", "more"); }},
        {"create", 1, [](const std::string &root) { WriteTextFile(root + "\\folder12\\fresh.txt", "new"); }},
        {"rename", 1, [](const std::string &root) {
             MoveFileA((root + "\\folder3\\file0.txt").c_str(), (root + "\\folder3\\renamed.txt").c_str());
         }},
        {"new folder", 2, [](const std::string &root) {
             MakeDirectory(root + "\\folder20\\inner");
             MakeFiles(root + "\\folder20\\inner", "in", 2);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.change(dir);
        StepResult r = verifier.Step();
        EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
        EXPECT_EQ(c.reports, r.reports);
        EXPECT_EQ(1, r.partial);
        EXPECT_LE(r.searches * 5, kFolders) << "a partial rescan searches far fewer than the tree's folders";
        printf("journal partial rescan after one %s among %d folders: %d searches\n", c.what, kFolders, r.searches);
    }
    EXPECT_EQ(1, Close().value.integer);
}

// What a walk costs is the entries it lists, matching or not: under a mask that few files match, one change
// is still looked up.
TEST_F(Journal, ChangeUnderAMaskThatFewFilesMatchSearchesLittle) {
    ASSERT_TRUE(MakeFolders(dir));
    WriteTextFile(In("folder7\\report.pdf"), "pdf");
    EXPECT_OPENED(Open(dir, 1, "*.pdf"));
    Verifier verifier;
    verifier.Start();
    AppendTextFile(In("folder7\\report.pdf"), "more");
    AppendTextFile(In("folder9\\file1.txt"), "not matched");
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(1, r.reports);
    EXPECT_EQ(1, r.partial);
    EXPECT_LE(r.searches * 5, kFolders) << "two names among 250 entries are looked up, not walked";
    EXPECT_EQ(1, Close().value.integer);
}

}  // namespace
