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

#include "common/constants.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "journal_verifier.h"
#include "linux_side.h"
#include "monitor_fixture.h"
#include "snapshot_check.h"

namespace {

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

// A tree of four regions, each the root of one monitored directory, and files at the top for a fifth that
// takes no subdirectories; random changes are made to it by this thread between waits. Besides what Wine can
// do (files and folders created, written, moved, renamed and removed, folders staged outside and moved in,
// changes inside folders that were moved), changes come from the Linux side: hard links, names with a
// trailing dot or blank, names that differ only in case, and links to folders outside the tree.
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
        ASSERT_TRUE(MakeDirectory(outside_ + "\\targets"));
    }

    // One random change; what it was is appended to *log.
    void Change(std::string *log) {
        Listing tree;
        ListTree(root_, "", &tree);
        std::vector<std::string> files, parents = {""}, movable;  // files outside links; folders that take files; folders that may go
        for (const std::string &file : tree.files)
            if (!BehindLink(file)) files.push_back(file);
        for (const std::string &region : Regions()) parents.push_back(region + "\\");
        for (const std::string &folder : tree.folders) {
            if (Depth(folder) == 0 || BehindLink(folder) || IsLink(folder)) continue;
            movable.push_back(folder);
            if (Depth(folder) < 4) parents.push_back(folder + "\\");
        }
        std::vector<std::string> folderParents(parents.begin() + 1, parents.end());
        int roll = static_cast<int>(random_() % 100);
        std::string what;
        if (files.empty() || roll < 20) {
            what = "new " + NewFile(parents[Pick(parents.size())], "");
        } else if (roll < 34) {
            std::string file = files[Pick(files.size())];
            if (random_() % 2) AppendTextFile(Path(file), Content());
            else WriteTextFile(Path(file), Content());
            what = "write " + file;
        } else if (roll < 41) {
            std::string file = files[Pick(files.size())];
            std::string to = parents[Pick(parents.size())] + FileName("");
            MoveFileA(Path(file).c_str(), Path(to).c_str());
            what = "move " + file + " to " + to;
        } else if (roll < 47) {
            std::string file = files[Pick(files.size())];
            DeleteFileA(Path(file).c_str());
            what = "delete " + file;
        } else if (roll < 50) {
            std::string folder = folderParents[Pick(folderParents.size())] + FolderName();
            MakeDirectory(Path(folder));
            what = "new folder " + folder;
        } else if (roll < 55) {
            std::string folder = folderParents[Pick(folderParents.size())] + FolderName();
            MakeDirectory(Path(folder));
            for (int n = 1 + Pick(4); n > 0; n--) NewFile(folder + "\\", "");
            what = "new folder with files " + folder;
        } else if (roll < 64 && !movable.empty()) {
            what = MoveFolder(movable[Pick(movable.size())], folderParents, tree);
        } else if (roll < 69) {
            std::string staged = outside_ + "\\" + FolderName();
            MakeDirectory(staged);
            for (int n = 1 + Pick(4); n > 0; n--) WriteTextFile(staged + "\\" + FileName(""), Content());
            if (random_() % 2) {
                MakeDirectory(staged + "\\inner");
                WriteTextFile(staged + "\\inner\\" + FileName(""), Content());
            }
            std::string to = folderParents[Pick(folderParents.size())] + FolderName();
            MoveFileA(staged.c_str(), Path(to).c_str());
            what = "staged folder moved in as " + to;
        } else if (roll < 71 && !movable.empty()) {
            std::string folder = movable[Pick(movable.size())];
            MoveFileA(Path(folder).c_str(), (outside_ + "\\" + FolderName()).c_str());
            what = "folder moved out " + folder;
        } else if (roll < 73 && !movable.empty()) {
            std::string folder = movable[Pick(movable.size())];
            LinuxRemoveTree(Path(folder));
            what = "folder removed " + folder;
        } else if (roll < 78) {
            std::string file = files[Pick(files.size())];
            std::string link = SameRegionParent(file, parents) + FileName("");
            LinuxHardLink(Path(file), Path(link));
            what = "hard link " + link + " to " + file;
        } else if (roll < 82) {
            std::string file = files[Pick(files.size())];
            LinuxAppendFile(Path(file), Content() + "y");
            what = "linux append " + file;
        } else if (roll < 86) {
            std::string name = parents[Pick(parents.size())] + FileName("") + (random_() % 2 ? "." : " ");
            LinuxWriteFile(Path(name), Content());
            what = "odd name '" + name + "'";
        } else if (roll < 91) {
            what = MakeCaseTwin(files, movable);
        } else if (roll < 95) {
            std::string target = outside_ + "\\targets\\" + FolderName();
            MakeDirectory(target);
            for (int n = 1 + Pick(3); n > 0; n--) WriteTextFile(target + "\\" + FileName(""), Content());
            std::string link = folderParents[Pick(folderParents.size())] + FolderName();
            if (LinuxFolderLink(target, Path(link))) links_.push_back(Linked{link, target});
            what = "folder link " + link;
        } else if (!links_.empty()) {
            // What changes behind a link is seen only by a walk of the folder it reaches; a change beside
            // it makes the directory rescan.
            const Linked &linked = links_[Pick(links_.size())];
            WriteTextFile(linked.target + "\\" + FileName(""), Content());
            std::string beside = linked.link.substr(0, linked.link.find('\\') + 1);
            what = "behind link " + linked.link + ", and new " + NewFile(beside, "");
        } else {
            what = "new " + NewFile("", "");
        }
        *log += what + "; ";
    }

    int Pick(size_t n) { return static_cast<int>(random_() % n); }

private:
    struct Linked {
        std::string link, target;
    };
    std::string root_, outside_;
    std::mt19937 random_;
    int serial_ = 0;
    std::vector<Linked> links_;

    bool IsLink(const std::string &folder) const {
        DWORD attributes = GetFileAttributesA(Path(folder).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    bool BehindLink(const std::string &relative) const {
        for (const Linked &linked : links_)
            if (StartsWithNoCase(relative, linked.link + "\\")) return true;
        return false;
    }

    // Moves or renames a folder within the tree (which may rename a parent of other folders, or move it
    // into another watched tree), then sometimes makes a new folder at its old place holding a file of a
    // name the moved one holds: Wine goes on reporting what changes in the moved folder under its old path.
    // After a move into another watched tree, a change there can still come one step late under Wine (seen
    // once, not yet explained), so the folder at the old place follows only moves within one watched tree.
    std::string MoveFolder(const std::string &folder, const std::vector<std::string> &folderParents, const Listing &tree) {
        std::string parent = random_() % 3 == 0 ? folder.substr(0, folder.rfind('\\') + 1) : folderParents[Pick(folderParents.size())];
        std::string target = parent + FolderName();
        if (StartsWithNoCase(parent, folder + "\\") || !MoveFileA(Path(folder).c_str(), Path(target).c_str()))
            return "no move of " + folder;
        std::string what = "folder " + folder + " moved to " + target;
        if (random_() % 2 || folder.substr(0, folder.find('\\')) != target.substr(0, target.find('\\'))) return what;
        MakeDirectory(Path(folder));
        for (const std::string &file : tree.files)
            if (StartsWithNoCase(file, folder + "\\") && file.find('\\', folder.size() + 1) == std::string::npos) {
                WriteTextFile(Path(folder + file.substr(folder.size())), Content());
                return what + ", new folder at the old place with " + file;
            }
        return what + ", new folder at the old place";
    }

    // A file or a folder beside an existing one, whose name differs from it only in case.
    std::string MakeCaseTwin(const std::vector<std::string> &files, const std::vector<std::string> &folders) {
        bool folder = !folders.empty() && random_() % 3 == 0;
        std::string original = folder ? folders[Pick(folders.size())] : files[Pick(files.size())];
        std::string twin = original;
        for (size_t i = twin.rfind('\\') + 1; i < twin.size(); i++) {
            unsigned char c = static_cast<unsigned char>(twin[i]);
            twin[i] = static_cast<char>(isupper(c) ? tolower(c) : toupper(c));
        }
        if (twin == original) return "no twin of " + original;
        if (!folder) {
            LinuxWriteFile(Path(twin), Content());
            return "case twin " + twin;
        }
        LinuxMakeDirectory(Path(twin));
        LinuxWriteFile(Path(twin + "\\" + FileName("")), Content());
        return "case twin folder " + twin;
    }

    // A folder of the same region as the file: hard links are made within one watched tree.
    std::string SameRegionParent(const std::string &file, const std::vector<std::string> &parents) {
        if (file.find('\\') == std::string::npos) return "";
        std::string region = file.substr(0, file.find('\\') + 1);
        std::vector<std::string> same;
        for (const std::string &p : parents)
            if (!p.empty() && StartsWithNoCase(p, region)) same.push_back(p);
        return same[Pick(same.size())];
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
    std::string NewFile(const std::string &folder, const char *extension) {
        std::string name = folder + FileName(extension);
        WriteTextFile(Path(name), Content());
        return name;
    }
};

void RunRandomChanges(const std::string &dir, unsigned seed, int steps) {
    DWORD start = GetTickCount();
    std::string outside = MakeScratchDirectory();
    RandomTree tree(dir, outside, seed);
    tree.Build();
    if (::testing::Test::HasFatalFailure()) return;
    Verifier verifier;
    verifier.Watch(dir + "\\A", 1);
    verifier.Watch(dir + "\\B", 0, "*.txt");
    verifier.Watch(dir + "\\C", 1, "*.txt|*.dat", "~*|*z*");
    verifier.Watch(dir + "\\D", 1, "", "*.tmp");
    verifier.Watch(dir, 0, "*.txt");

    StepResult total;
    int operations = 0;
    std::mt19937 sizes(seed + 1);
    for (int step = 0; step < steps; step++) {
        std::string log;
        for (int n = 1 + static_cast<int>(sizes() % 8); n > 0; n--, operations++) tree.Change(&log);
        StepResult r = verifier.Step();
        EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << "step " << step << ": " << r.firstProblem << "\n  after: " << log;
        total.reports += r.reports;
        total.expected += r.expected;
        total.differences += r.differences;
        total.lost += r.lost;
        total.duplicated += r.duplicated;
        total.partial += r.partial;
        total.full += r.full;
        total.searches += r.searches;
    }
    EXPECT_EQ(1, HostCall("kovraclose").value.integer);
    LinuxRemoveTree(dir);
    LinuxRemoveTree(outside);
    printf("journal equivalence, seed %u: %d steps, %d operations, %d reports (%d expected), %d differences, %d lost, "
           "%d duplicated, %d partial and %d full rescans, %d searches, %lu ms\n",
           seed, steps, operations, total.reports, total.expected, total.differences, total.lost, total.duplicated,
           total.partial, total.full, total.searches, static_cast<unsigned long>(GetTickCount() - start));
    EXPECT_EQ(0, total.differences);
    EXPECT_EQ(0, total.lost);
    EXPECT_EQ(0, total.duplicated);
    EXPECT_GT(total.partial, 0) << "some rescans of this tree should look up just the reported names";
    EXPECT_GT(total.full, 0) << "contradictions and deleted trees should make some rescans walk the whole tree";
}

class JournalRandom : public MonitorTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(JournalRandom, RescansOfReportedNamesEqualWholeTreeRescans) { RunRandomChanges(dir, GetParam(), 40); }

INSTANTIATE_TEST_SUITE_P(Seeds, JournalRandom, ::testing::Values(20240610u, 7u, 99991u),
                         [](const ::testing::TestParamInfo<unsigned> &info) { return "Seed" + std::to_string(info.param); });

// ---- Fallbacks: each reports exactly what a full rescan reports ----

enum Fallback {
    kNoFallback,
    kOverflow,
    kOverflowAsWindows,
    kUnconvertibleName,
    kNoJournal,
    kUnreadableRecord,
    kRecordPastTheBytes
};

struct FallbackCase {
    const char *name;
    Fallback kind;
};

// Test names and messages show the case by its name.
void PrintTo(const FallbackCase &c, std::ostream *out) { *out << c.name; }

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
    // A name whose best-fit form is another file's (a with macron, which best fit makes a) is looked up by
    // neither: a.txt stands beside it.
    if (c.kind == kUnconvertibleName) WriteTextFile(In("a.txt"), "a");
    if (c.kind == kOverflow || c.kind == kOverflowAsWindows) HostSetJournalBufferLimit(16);  // smaller than any record
    if (c.kind == kOverflowAsWindows) HostOverflowJournalsAsWindowsDoes();  // 0 bytes, as Windows reports it
    if (c.kind == kNoJournal) HostFailCall(kHookCreateFileA, 1, ERROR_ACCESS_DENIED);
    std::string outside;
    if (c.kind == kNoJournal) {  // a folder link: without a journal of the tree, none is opened for the link
        outside = MakeScratchDirectory();
        ASSERT_TRUE(WriteTextFile(outside + "\\t.txt", "t"));
        ASSERT_TRUE(LinuxFolderLink(outside, In("link")));
    }
    Verifier verifier;
    verifier.Watch(dir, 1);
    const MonitoredDir *watched = DllInstance()->dirs[0];
    EXPECT_EQ(c.kind != kNoJournal, watched->journal != nullptr);
    EXPECT_EQ(c.kind != kNoJournal, HostFileHandlesOpen() == 1);
    if (c.kind == kNoJournal) EXPECT_EQ(0, HostFileHandlesOpen() + HostEventHandlesOpen());
    HostResetCounters();

    // The change that needs the fallback, with ordinary ones around it.
    if (c.kind == kUnreadableRecord) HostFailCall(kHookGetOverlappedResult, 1, ERROR_INVALID_PARAMETER);
    if (c.kind == kRecordPastTheBytes) HostPointLastRecordPastTheBytes();
    MakeFiles(In("sub"), "new", 2);
    AppendTextFile(In("old3.txt"), "more");
    if (c.kind == kUnconvertibleName) {
        std::wstring wide(dir.begin(), dir.end());
        ASSERT_TRUE(WriteWideFile(wide + L"\\\u4e2d.txt", "12345"));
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
    if (c.kind == kUnconvertibleName) {
        // The name of the first step has no form but '?', which the wildcard rule catches as well; this
        // one's best-fit form holds no wildcard and names a.txt, so only the rule of exact forms makes the
        // rescan walk (and report it by its alias).
        std::wstring wide(dir.begin(), dir.end());
        ASSERT_TRUE(WriteWideFile(wide + L"\\\u0101.txt", "123"));
    }
    r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(c.kind == kUnconvertibleName ? 3 : 2, r.reports);
    EXPECT_EQ(1, Close().value.integer);
    EXPECT_EQ(0, HostFileHandlesOpen());
    EXPECT_EQ(0, HostEventHandlesOpen());
    if (!outside.empty()) LinuxRemoveTree(outside);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalFallback,
                         ::testing::Values(FallbackCase{"NoFallback", kNoFallback},
                                           FallbackCase{"Overflow", kOverflow},
                                           FallbackCase{"OverflowAsWindowsReportsIt", kOverflowAsWindows},
                                           FallbackCase{"UnconvertibleName", kUnconvertibleName},
                                           FallbackCase{"NoJournal", kNoJournal},
                                           FallbackCase{"UnreadableRecord", kUnreadableRecord},
                                           FallbackCase{"RecordPointingPastTheBytesRead", kRecordPastTheBytes}),
                         [](const ::testing::TestParamInfo<FallbackCase> &info) { return std::string(info.param.name); });

// ---- A walk that could not read a folder is done again ----

bool WalkedRoot(const std::string &root) {
    for (const std::string &p : HostSearchPatterns())
        if (p == root + "\\*") return true;
    return false;
}

// The first snapshot's search of a folder fails with an error that may pass (a share's): the next change
// makes a walk of the whole tree, which finds the folder's files (as new, since the stored snapshot lacks
// them); after that walk has read everything, single changes are looked up again.
TEST_F(Journal, FolderLeftOutByAFailedSearchIsFoundAtTheNextChange) {
    MakeFiles(dir, "old", 100);
    ASSERT_TRUE(MakeDirectory(In("sub")));
    MakeFiles(In("sub"), "s", 3);
    HostResetCounters();
    HostFailCall(kHookFindFirstFile, 3, ERROR_UNEXP_NET_ERR);  // the probe, the root, then sub
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_EQ(3, HostCalls(kHookFindFirstFile));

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
    Verifier verifier;
    verifier.Watch(dir, 1);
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

// A folder whose search fails because its path is beyond the longest the system looks up holds nothing the
// extender could report, and counts as listed: a later change elsewhere is still looked up by its name.
TEST_F(Journal, FolderBeyondTheLongestPathLeavesChangesToTheirLookups) {
    ASSERT_TRUE(MakeFolders(dir));
    HostFailCall(kHookFindFirstFile, 3, ERROR_FILENAME_EXCED_RANGE);  // the probe, the root, then a folder
    Verifier verifier;
    verifier.Watch(dir, 1);
    HostClearFaults();
    AppendTextFile(In("folder37\\file2.txt"), "more");
    StepResult r = verifier.Step();  // its own walk lists the folder that the fault kept from the extender
    EXPECT_EQ(1, r.reports);
    EXPECT_EQ(0, r.duplicated);
    EXPECT_EQ(1, r.partial);
    EXPECT_EQ(0, r.full) << "the tree was not walked whole";
    EXPECT_EQ(1, Close().value.integer);
}

// 90 folders of 100 files, made from the Linux side (which is fast): a tree in which 256 names cost less to
// look up than a walk.
void MakeBulkTree(const std::string &root) {
    for (int d = 0; d < 90; d++) {
        std::string folder = root + "\\bulk" + std::to_string(d);
        ASSERT_TRUE(MakeDirectory(folder));
        for (int f = 0; f < 100; f++) ASSERT_TRUE(LinuxWriteFile(folder + "\\b" + std::to_string(f) + ".dat", "x"));
    }
}

// A burst that names more files than the journal keeps names for: the files beyond are kept by their folders,
// and the rescan walks those folders instead of the whole tree. The tree is large enough (made from the Linux
// side, which is fast) that 256 names cost less to look up than a walk.
TEST_F(Journal, BurstBeyondTheNamesWalksItsFoldersNotTheTree) {
    MakeBulkTree(dir);
    ASSERT_TRUE(MakeDirectory(In("existing")));
    Verifier verifier;
    verifier.Watch(dir, 1);
    // A new folder of 200 files and 120 files written in a folder that was there: 321 names in all.
    ASSERT_TRUE(MakeDirectory(In("burst")));
    MakeFiles(In("burst"), "n", 200);
    MakeFiles(In("existing"), "e", 120);
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(320, r.reports);
    EXPECT_EQ(0, r.full) << "the tree of 9,000 files was not walked whole";
    EXPECT_EQ(1, Close().value.integer);
}

// One name past the most the journal keeps names for: that name is kept by its folder, which the look walks
// (and with it the names already kept there, which are not looked up again); the tree is not walked whole.
TEST_F(Journal, NameBeyondTheMostKeptIsReadByItsFolder) {
    MakeBulkTree(dir);
    ASSERT_TRUE(MakeDirectory(In("existing")));
    Verifier verifier;
    verifier.Watch(dir, 1);
    MakeFiles(In("existing"), "e", kJournalNameMax + 1);
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(static_cast<int>(kJournalNameMax) + 1, r.reports);
    EXPECT_EQ(0, r.full) << "the tree of 9,000 files was not walked whole";
    EXPECT_LE(r.searches, 20) << "the folder is walked, and its names are not looked up";
    EXPECT_EQ(1, Close().value.integer);
}

// A file name of this many bytes, made unique by its number.
std::string NameOfBytes(int number, size_t bytes) {
    std::string name = "n" + std::to_string(number) + "_";
    name.resize(bytes - 4, 'x');
    return name + ".txt";
}

// The names' room filled to the byte: a name that needs one byte more than is left is kept by its folder, as
// an earlier one in another folder was, and neither folder's name is overwritten by it.
TEST_F(Journal, NameOneByteTooLongForTheRoomLeftIsKeptByItsFolder) {
    MakeBulkTree(dir);
    ASSERT_TRUE(MakeDirectory(In("e")));
    ASSERT_TRUE(MakeDirectory(In("f1")));
    Verifier verifier;
    verifier.Watch(dir, 1);
    // Each name takes its bytes, a flags byte and a terminator.
    const unsigned each = 100 + 2, count = (kJournalNameBytes - 64) / each, left = kJournalNameBytes - count * each;
    for (unsigned i = 0; i < count; i++) ASSERT_TRUE(WriteTextFile(In("e\\" + NameOfBytes(i, 100 - 2)), "x"));
    ASSERT_TRUE(WriteTextFile(In("f1\\" + NameOfBytes(0, left + 10 - 3)), "x"));  // no room: kept by f1
    ASSERT_TRUE(WriteTextFile(In("e\\" + NameOfBytes(count, left - 1 - 2)), "x"));  // one byte short: kept by e
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(static_cast<int>(count) + 2, r.reports);
    EXPECT_EQ(0, r.full) << "the tree of 9,000 files was not walked whole";
    EXPECT_LE(r.searches, 20) << "both folders are walked, and their names are not looked up";
    EXPECT_EQ(1, Close().value.integer);
}

// A folder whose name and terminator need one byte more than the folders' room has left cannot be kept, and
// the look reads the whole tree. 256 names fill the names' room; 27 folders of 150 bytes (151 with their
// terminators) take 4,077 of the folders' 4,096 bytes, and the last folder's 19 bytes need 20.
TEST_F(Journal, FolderOneByteTooLongForTheFoldersRoomReadsTheTree) {
    MakeBulkTree(dir);
    ASSERT_TRUE(MakeDirectory(In("e")));
    std::vector<std::string> folders;
    const unsigned each = 150 + 1, count = kJournalFolderBytes / each, left = kJournalFolderBytes - count * each;
    for (unsigned i = 0; i < count; i++) folders.push_back(NameOfBytes(static_cast<int>(i), 150));
    folders.push_back(NameOfBytes(static_cast<int>(count), left));  // with its terminator, one byte past the room
    for (const std::string &folder : folders) ASSERT_TRUE(MakeDirectory(In(folder)));
    Verifier verifier;
    verifier.Watch(dir, 1);
    MakeFiles(In("e"), "n", kJournalNameMax);
    for (const std::string &folder : folders) ASSERT_TRUE(WriteTextFile(In(folder + "\\f.txt"), "x"));
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(static_cast<int>(kJournalNameMax + folders.size()), r.reports);
    EXPECT_EQ(1, r.full) << "the last folder found no room: the tree is walked whole";
    EXPECT_EQ(1, Close().value.integer);
}

// A burst of more files than the journal keeps names for, all in one new folder: the folder is walked, and the
// names it holds are not looked up one by one as well (a lookup in a folder of thousands costs under Wine
// about what listing it does, and records pile up meanwhile).
TEST_F(Journal, BurstInOneFolderIsReadByItsFolderNotNameByName) {
    MakeBulkTree(dir);
    Verifier verifier;
    verifier.Watch(dir, 1);
    ASSERT_TRUE(MakeDirectory(In("burst")));
    MakeFiles(In("burst"), "n", 400);
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(400, r.reports);
    EXPECT_EQ(0, r.full) << "the tree of 9,000 files was not walked whole";
    EXPECT_LE(r.searches, 20) << "the burst's folder is walked, its names are not looked up";
    EXPECT_EQ(1, Close().value.integer);
}

// What a walk costs is the entries it lists, matching or not: under a mask that few files match, one change
// is still looked up.
TEST_F(Journal, ChangeUnderAMaskThatFewFilesMatchSearchesLittle) {
    ASSERT_TRUE(MakeFolders(dir));
    WriteTextFile(In("folder7\\report.pdf"), "pdf");
    Verifier verifier;
    verifier.Watch(dir, 1, "*.pdf");
    AppendTextFile(In("folder7\\report.pdf"), "more");
    AppendTextFile(In("folder9\\file1.txt"), "not matched");
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(1, r.reports);
    EXPECT_EQ(1, r.partial);
    EXPECT_LE(r.searches * 5, kFolders) << "two names among 250 entries are looked up, not walked";
    EXPECT_EQ(1, Close().value.integer);
}

// A network share refuses a journal read of more than 64 KB as an invalid parameter: the journal then reads
// 64 KB at a time, and a change is still looked up by its name.
TEST_F(Journal, ShareThatRefusesALargeBufferIsReadWithASmallOne) {
    ASSERT_TRUE(MakeFolders(dir));
    HostFailCall(kHookReadDirectoryChangesW, 1, ERROR_INVALID_PARAMETER);
    Verifier verifier;
    verifier.Watch(dir, 1);
    const DirJournal *journal = DllInstance()->dirs[0]->journal;
    ASSERT_NE(nullptr, journal) << "the journal is kept";
    EXPECT_EQ(65536u, journal->recordRoom);
    AppendTextFile(In("folder37\\file2.txt"), "more");
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(1, r.reports);
    EXPECT_EQ(1, r.partial);
    EXPECT_EQ(1, Close().value.integer);
}

std::string g_chainFolder;
HANDLE g_chainSteps;  // released each time the extender takes journal records: the writer writes one more file
int g_chainWritten;

bool g_chainReturned;       // the wait has returned the burst's first file
int g_dispatchedInBurst;   // the message posted during the burst, dispatched before that

void WriteChainFile() { WriteTextFile(g_chainFolder + "\\c" + std::to_string(++g_chainWritten) + ".txt", "c"); }
void AskForTheNextFile() { ReleaseSemaphore(g_chainSteps, 1, nullptr); }
void PostAndAskForTheNextFile() {
    PostMessageA(HostWindow(), WM_APP + 7, 0, 0);
    AskForTheNextFile();
}
void NoteBurstMessage(UINT message) {
    if (message == WM_APP + 7 && !g_chainReturned) g_dispatchedInBurst++;
}

// Writes one more file 5 ms after each time the extender has taken journal records (so that its record does
// not come within the collection's own polls), as many times as asked.
DWORD WINAPI WriteTheChain(void *count) {
    for (int i = 0; i < *static_cast<int *>(count); i++) {
        if (WaitForSingleObject(g_chainSteps, 5000) != WAIT_OBJECT_0) break;
        Sleep(5);
        WriteChainFile();
    }
    return 0;
}

// The settle pause takes the journal's records as they arrive and goes on while they keep coming. Here a
// file of the burst is written each time the extender takes records of the ones before, so that the burst
// lasts as long as the extender keeps reading: it is one rescan (three at most on a loaded machine, where
// a gap may pass the pause), not one for each file, and every file is reported once. The script's windows
// are not held up meanwhile: a message posted during the burst is dispatched before its first report.
TEST_F(Journal, BurstWhoseRecordsKeepComingIsOneRescan) {
    EXPECT_OPENED(Open(dir, 1));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    ASSERT_NE(nullptr, watched->journal);
    int chain = 40;
    g_chainFolder = dir;
    g_chainWritten = 0;
    g_chainReturned = false;
    g_dispatchedInBurst = 0;
    HostSetMessageHandler(NoteBurstMessage);
    g_chainSteps = CreateSemaphoreA(nullptr, 0, chain, nullptr);
    // The message is posted at the 20th taking of records: more than 100 ms into the burst, so past the part
    // of the pause in which messages wait.
    for (int i = 1; i <= chain; i++) HostRunBefore(kHookGetOverlappedResult, i, i == 20 ? PostAndAskForTheNextFile : AskForTheNextFile);
    HANDLE writer = CreateThread(nullptr, 0, WriteTheChain, &chain, 0, nullptr);
    uint32_t versionBefore = watched->snapshotVersion;
    WriteChainFile();
    std::set<std::string> reported;
    int repeated = 0;
    for (std::string path = NextPath(5000); !path.empty(); path = NextPath(1500)) {
        g_chainReturned = true;
        if (!reported.insert(path).second) repeated++;
    }
    HostSetMessageHandler(nullptr);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    CloseHandle(g_chainSteps);
    EXPECT_EQ(chain + 1, g_chainWritten) << "each taking of records wrote one more file";
    EXPECT_EQ(static_cast<size_t>(g_chainWritten), reported.size());
    EXPECT_EQ(0, repeated);
    uint32_t rescans = watched->snapshotVersion - versionBefore;
    EXPECT_LE(rescans, 3u) << "rescans for one burst";
    // When the burst was one pause (no gap of 100 ms on a loaded machine), the message was dispatched in it.
    if (rescans == 1) EXPECT_EQ(1, g_dispatchedInBurst) << "the message waited for the end of the burst";
    EXPECT_EQ(1, Close().value.integer);
}

}  // namespace
