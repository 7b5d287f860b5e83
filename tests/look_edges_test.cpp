// What a look costs at the edges of the rules that choose it: where reading just the reported names must
// still be chosen, and where the whole tree must be read; link journals that a whole walk brings up to date;
// how often a directory that has no notification is read; and the memory that removed files give back. Each
// case also checks what is reported, so that a look that reads less than it should fails as well as one that
// reads more.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "interface/instance.h"
#include "journal_verifier.h"
#include "linux_side.h"
#include "monitor/records.h"
#include "monitor_fixture.h"

namespace {

using Change = std::function<void(const std::string &root)>;

void MakeFiles(const std::string &folder, const char *stem, int count) {
    for (int i = 0; i < count; i++) ASSERT_TRUE(WriteTextFile(folder + "\\" + stem + std::to_string(i) + ".txt", "abc"));
}

// How often the DLL listed this folder whole (a search for "folder\*") since the counters were reset.
int WalksOf(const std::string &folder) {
    int walks = 0;
    for (const std::string &p : HostSearchPatterns())
        if (p == folder + "\\*") walks++;
    return walks;
}

std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A name that makes the relative path of a file reach exactly this many characters behind the root.
std::string NameOfLength(size_t length) {
    std::string name = "long";
    while (name.size() + 4 < length) name += static_cast<char>('a' + name.size() % 26);
    return name + ".txt";
}

// One step of a case: a change, the files it must report (relative names), and whether its look reads
// the whole tree.
struct LookStep {
    Change change;
    std::vector<std::string> reported;
    bool walksTree;
};

struct LookCase {
    const char *name;
    Change setup;
    std::vector<LookStep> steps;
};

// The relative names stem0.txt to stem<count-1>.txt.
std::vector<std::string> Names(const char *stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(stem + std::to_string(i) + ".txt");
    return names;
}

void PrintTo(const LookCase &c, std::ostream *out) { *out << c.name; }

// The root of a scratch directory as the DLL resolves it, with its backslash: its length decides which
// names fit the longest lookup path.
size_t RootLengthOf(const std::string &dir) { return dir.size() + 1; }

// The cost rule: a look by names is taken while the names, at 32 entries of a walk each, cost no more
// than a walk of the tree as the last walk counted it. Paths: up to 259 characters can be looked up.
const LookCase kLookCases[] = {
    {"OneNameIn32EntriesIsLookedUp", [](const std::string &r) { MakeFiles(r, "f", 32); },
     {{[](const std::string &r) { AppendTextFile(r + "\\f7.txt", "more"); }, {"f7.txt"}, false}}},
    {"OneNameIn31EntriesReadsTheTree", [](const std::string &r) { MakeFiles(r, "f", 31); },
     {{[](const std::string &r) { AppendTextFile(r + "\\f7.txt", "more"); }, {"f7.txt"}, true}}},
    // Lookups that at their pace would take longer than the last walk, and than two seconds, give way to a walk
    // of the tree: each search takes half a second, or two and a half, on the DLL's clock here, as on a slow
    // share (so that one lookup alone passes two seconds, however the records come in).
    {"LookupsWithinTwoSecondsStayLookups", [](const std::string &r) { MakeFiles(r, "f", 100); },
     {{[](const std::string &r) {
           HostSetSearchTicks(500);
           for (int i : {3, 5, 7}) AppendTextFile(r + "\\f" + std::to_string(i) + ".txt", "more");
       },
       {"f3.txt", "f5.txt", "f7.txt"}, false}}},
    {"LookupsPastTwoSecondsGiveWayToAWalk", [](const std::string &r) { MakeFiles(r, "f", 100); },
     {{[](const std::string &r) {
           HostSetSearchTicks(2500);
           for (int i : {3, 5, 7}) AppendTextFile(r + "\\f" + std::to_string(i) + ".txt", "more");
       },
       {"f3.txt", "f5.txt", "f7.txt"}, true}}},
    // One slow lookup (a busy machine) does not stand for the pace of all: the pace counts once a quarter
    // second is spent, and the nine lookups after it take no time of the clock.
    {"OneSlowLookupAmongFastOnesStaysLookups", [](const std::string &r) { MakeFiles(r, "f", 400); },
     {{[](const std::string &r) {
           HostSetSearchTicks(240, 1);
           for (int i = 0; i < 10; i++) AppendTextFile(r + "\\f" + std::to_string(i) + ".txt", "more");
       },
       Names("f", 10), false}}},
    // A file with two names, written through one: the tree is read, and the name is looked up at every look
    // after it. Its folder removed, the name is absent as its folder is, and the looks stay lookups.
    {"HardLinkedFileWhoseFolderWentStaysLookedUp",
     [](const std::string &r) {
         MakeFiles(r, "f", 100);
         ASSERT_TRUE(MakeDirectory(r + "\\sub"));
         ASSERT_TRUE(WriteTextFile(r + "\\sub\\h.txt", "h"));
         ASSERT_TRUE(LinuxHardLink(r + "\\sub\\h.txt", r + "\\h2.txt"));
     },
     {{[](const std::string &r) { AppendTextFile(r + "\\sub\\h.txt", "more"); }, {"h2.txt", "sub\\h.txt"}, true},
      {[](const std::string &r) { ASSERT_TRUE(LinuxRemoveTree(r + "\\sub")); }, {}, false},
      {[](const std::string &r) { AppendTextFile(r + "\\f3.txt", "more"); }, {"f3.txt"}, false}}},
    // The first look (40 new names in a tree of 2) reads the tree; the one after it counts the 42 entries
    // that walk found, so one name is looked up.
    {"TheLastWalkCountsTheTree", [](const std::string &r) { MakeFiles(r, "f", 2); },
     {{[](const std::string &r) { MakeFiles(r, "g", 40); },
       Names("g", 40), true},
      {[](const std::string &r) { AppendTextFile(r + "\\f1.txt", "more"); }, {"f1.txt"}, false}}},
};

using Looks = MonitorTest;

class LookCost : public MonitorTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(LookCost, ReadsTheTreeOnlyWhereTheRulesSay) {
    const LookCase &c = GetParam();
    c.setup(dir);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    for (size_t s = 0; s < c.steps.size(); s++) {
        SCOPED_TRACE("step " + std::to_string(s + 1));
        const LookStep &step = c.steps[s];
        HostResetCounters();
        step.change(dir);
        std::vector<std::string> expected;
        for (const std::string &name : step.reported) expected.push_back(In(name));
        EXPECT_EQ(Sorted(expected), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
        if (step.walksTree) EXPECT_GE(WalksOf(dir), 1) << "the tree is read";
        else EXPECT_EQ(0, WalksOf(dir)) << "the names are looked up, the tree is not read";
    }
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(Edges, LookCost, ::testing::ValuesIn(kLookCases),
                         [](const ::testing::TestParamInfo<LookCase> &info) { return std::string(info.param.name); });

// A new file whose full path is exactly 259 characters long can be looked up by name; one of 260 cannot,
// and its look reads the tree. Both are reported under their full paths.
TEST_F(Looks, NewFileAtTheLongestLookupPathIsLookedUp) {
    MakeFiles(dir, "f", 40);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const struct {
        size_t pathLength;
        bool walksTree;
    } cases[] = {{259, false}, {260, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pathLength);
        ASSERT_LT(RootLengthOf(dir) + 10, c.pathLength);
        std::string name = NameOfLength(c.pathLength - RootLengthOf(dir));
        ASSERT_EQ(c.pathLength, In(name).size());
        HostResetCounters();
        ASSERT_TRUE(WriteTextFile(In(name), "x"));
        EXPECT_EQ(std::vector<std::string>{In(name)}, AllPaths(kFirstReportMs, kQuietMs));
        if (c.walksTree) EXPECT_GE(WalksOf(dir), 1) << "the tree is read";
        else EXPECT_EQ(0, WalksOf(dir)) << "the name is looked up, the tree is not read";
    }
    EXPECT_EQ(1, Close().value.integer);
}

// A directory that has neither a journal nor a notification (a share whose notification cannot be opened
// again) is read once a second: a wait of three seconds reads it about three times, not at every turn of
// the wait. The change made meanwhile is still reported.
TEST_F(Looks, DirectoryWithoutANotificationIsReadOnceASecond) {
    MakeFiles(dir, "f", 5);
    HostFailCall(kHookCreateFileA, 1, ERROR_NOT_SUPPORTED);  // no journal, as on a share
    EXPECT_OPENED(Open(dir));
    HostFailCall(kHookFindNextChangeNotification, 1, ERROR_INVALID_HANDLE);
    HostFailEveryCall(kHookFindFirstChangeNotificationA, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(WriteTextFile(In("a.txt"), "a"));
    EXPECT_EQ(In("a.txt"), NextPath(5000));
    EXPECT_EQ(0, HostNotifyHandlesOpen()) << "the directory is polled";

    HostResetCounters();
    DWORD start = GetTickCount();
    EXPECT_EQ("", NextPath(3000));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 2900u);
    int walks = WalksOf(dir);
    EXPECT_GE(walks, 2) << "polled while the wait lasts";
    EXPECT_LE(walks, static_cast<int>(elapsed / 1000) + 2) << "once a second, and once as the call begins";

    ASSERT_TRUE(WriteTextFile(In("b.txt"), "b"));
    EXPECT_EQ(In("b.txt"), NextPath(5000));
    HostClearFaults();
    EXPECT_EQ(1, Close().value.integer);
}

// The names of a folder's files in the order the system lists them, which is the order a walk stores them in.
std::vector<std::string> ListedFiles(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    while (FindNextFileA(search, &data));
    FindClose(search);
    return names;
}

// A fixture that can wait until the stored snapshot holds so many entries.
class Memory : public MonitorTest {
protected:
    static size_t StoredEntries() {
        size_t entries = 0;
        const ExtenderInstance *instance = static_cast<const ExtenderInstance *>(HostInstance());
        for (const SnapshotEntry *e = instance->dirs[0]->snapshot; e; e = e->next) entries++;
        return entries;
    }

    // Waits in short slices, reporting nothing, until the first directory stores this many entries.
    static bool WaitUntilStored(size_t entries) {
        for (int slice = 0; slice < kFirstReportMs / 100; slice++) {
            if (StoredEntries() == entries) return true;
            if (NextPath(100) != "") return false;
        }
        return StoredEntries() == entries;
    }
};

// Removed files give their memory back as they go, not when the directory is closed. The first 300 files
// listed, taken away 30 at a time, are dropped by looks that read just their names: the first block of
// entries (4 KB, under 200 entries of these names) goes with the last of them. Then the rest go at once, and a walk
// of the whole tree drops them: the directory holds what an empty one holds.
TEST_F(Memory, RemovedFilesGiveTheirEntriesMemoryBack) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) names.push_back("f" + std::to_string(i) + ".txt");
    ASSERT_EQ(3000, LinuxWriteFiles(dir, names, "x"));
    std::vector<std::string> listed = ListedFiles(dir);
    ASSERT_EQ(3000u, listed.size());
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const size_t full = HostBytesOutstanding();
    HostResetCounters();
    for (size_t i = 0; i < 300; i++) {
        ASSERT_TRUE(DeleteFileA(In(listed[i]).c_str()));
        if (i % 30 == 29) EXPECT_TRUE(WaitUntilStored(3000 - i - 1)) << "after " << i + 1 << " removals";
    }
    EXPECT_EQ(0, WalksOf(dir)) << "the names are looked up, the tree is not read";
    EXPECT_GE(full - HostBytesOutstanding(), 4096u) << "the first block went with its last entry";

    for (size_t i = 300; i < listed.size(); i++) ASSERT_TRUE(DeleteFileA(In(listed[i]).c_str()));
    EXPECT_TRUE(WaitUntilStored(0));
    const size_t emptied = HostBytesOutstanding();
    EXPECT_EQ(1, Close().value.integer);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_LE(emptied, HostBytesOutstanding() + 64) << "nothing of the removed files' entries is left";
    EXPECT_EQ(1, Close().value.integer);
}

// A link journal that lost records is trusted again once a walk of the whole tree has read its link: the
// looks after it, the very next one included, read the link only with the tree.
TEST_F(Looks, LinkJournalIsTrustedAgainAfterAWholeWalk) {
    std::string outside = MakeScratchDirectory();
    ASSERT_TRUE(MakeDirectory(In("d")));
    MakeFiles(In("d"), "f", 40);
    std::string target = outside + "\\t";
    ASSERT_TRUE(MakeDirectory(target));
    MakeFiles(target, "t", 5);
    ASSERT_TRUE(LinuxFolderLink(target, In("link")));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    // The limit holds for reads started after it: these changes end the reads begun by KovraOpen, and the
    // reads that follow have room for no record.
    HostSetJournalBufferLimit(16);
    ASSERT_TRUE(WriteTextFile(target + "\\first.txt", "x"));
    ASSERT_TRUE(WriteTextFile(In("d\\first.txt"), "x"));
    Sleep(300);
    EXPECT_EQ(Sorted({In("d\\first.txt"), In("link\\first.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    HostClearFaults();  // the reads under way keep their small buffers; the ones after them have the whole

    // Both journals overflow, and the look reads the whole tree, the link with it. What the system reports
    // of these writes after the overflows comes whole, and is looked up by name.
    HostResetCounters();
    ASSERT_TRUE(WriteTextFile(target + "\\a.txt", "a"));
    ASSERT_TRUE(WriteTextFile(In("d\\second.txt"), "x"));
    Sleep(300);  // both reads have ended when the wait begins, so one look takes both
    EXPECT_EQ(Sorted({In("d\\second.txt"), In("link\\a.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_GE(WalksOf(dir), 1) << "the tree is read";
    EXPECT_EQ(WalksOf(dir), WalksOf(In("link"))) << "the link is read with the tree, and at no look after it";

    HostResetCounters();
    ASSERT_TRUE(AppendTextFile(In("d\\f3.txt"), "more"));
    EXPECT_EQ(std::vector<std::string>{In("d\\f3.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(0, WalksOf(dir)) << "the name is looked up";
    EXPECT_EQ(0, WalksOf(In("link"))) << "the link's journal is trusted";

    ASSERT_TRUE(WriteTextFile(target + "\\b.txt", "b"));
    EXPECT_EQ(std::vector<std::string>{In("link\\b.txt")}, AllPaths(kFirstReportMs, kQuietMs))
        << "and reports what changes behind the link";
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
}

}  // namespace
