// When the journal cannot be trusted, the look reads the whole tree, and a wait keeps to its time: each case
// here is a condition in which trusting the journal (or one more look) would lose a change or overrun a
// deadline. Changes are judged by the test's own walks, as a rescan of the whole tree reports them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/constants.h"
#include "interface/instance.h"
#include "journal_verifier.h"
#include "linux_side.h"
#include "monitor/dirset.h"
#include "monitor/journal.h"
#include "monitor/snapshot.h"
#include "monitor_fixture.h"

namespace {

DWORD Since(DWORD start) { return GetTickCount() - start; }

void MakeFiles(const std::string &folder, const char *stem, int count) {
    for (int i = 0; i < count; i++) WriteTextFile(folder + "\\" + stem + std::to_string(i) + ".txt", "abc");
}

bool WalkedRoot(const std::string &root) {
    for (const std::string &p : HostSearchPatterns())
        if (p == root + "\\*") return true;
    return false;
}

void SlowSearch() { Sleep(1); }

std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

class TrustRules : public MonitorTest {
protected:
    std::string other;  // a second scratch directory

    // Watches root, a folder of this many files, and makes its idle walk due with a listing slow enough (each
    // entry a millisecond or more, for twice as many entries) that KovraWait(300) stops it inside the folder.
    void StopTheIdleWalkInsideTheFolder(const std::string &root, int files) {
        MakeFiles(root, "f", files);
        EXPECT_OPENED(Open(root, 1));
        EXPECT_EQ("", NextPath(0));
        const MonitoredDir *watched = DllInstance()->dirs[0];
        ASSERT_NE(nullptr, watched->journal);
        HostSetTickOffset(std::max<uint32_t>(61000, watched->walkMs * 50 + 1000));  // past the walk's interval
        HostResetCounters();
        for (int i = 1; i <= 2 * files; i++) HostRunBefore(kHookFindNextFile, i, SlowSearch);
        DWORD start = GetTickCount();
        EXPECT_EQ("", NextPath(300));
        DWORD took = Since(start);
        ASSERT_NE(nullptr, watched->idleWalk) << "the idle walk began";
        ASSERT_NE(nullptr, watched->idleWalk->stopped.level) << "and stopped inside the folder";
        EXPECT_LT(took, 700u) << "returned " << took << " ms after a 300 ms time-out";
    }

    void SetUp() override {
        MonitorTest::SetUp();
        other = MakeScratchDirectory();
    }
    void TearDown() override {
        MonitorTest::TearDown();
        LinuxRemoveTree(dir);
        LinuxRemoveTree(other);
    }
};

// ---- Whole walks that could not read everything ----

// A rescan of the whole tree (more names changed than a walk costs) cannot list a subfolder, with an error
// that may pass (a share's): what was stored of it stays, so its new file is not reported yet. The next
// change, however small, must read the whole tree again, which finds that file.
TEST_F(TrustRules, FolderAWholeWalkCouldNotListIsReadAtTheNextChange) {
    MakeFiles(dir, "old", 100);
    ASSERT_TRUE(MakeDirectory(In("sub")));
    MakeFiles(In("sub"), "s", 3);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));

    HostResetCounters();
    MakeFiles(dir, "new", 6);  // seven names among some 100 entries: a walk is cheaper than lookups
    WriteTextFile(In("sub\\late.txt"), "late");
    HostFailCall(kHookFindFirstFile, 2, ERROR_UNEXP_NET_ERR);  // the root's search, then sub's
    std::vector<std::string> paths = Sorted(AllPaths(kFirstReportMs, kQuietMs));
    std::vector<std::string> patterns = HostSearchPatterns();  // the searches that reached the system
    ASSERT_FALSE(patterns.empty());
    EXPECT_EQ(dir + "\\*", patterns[0]) << "the rescan walked the whole tree";
    EXPECT_EQ(2, HostCalls(kHookFindFirstFile)) << "the root's search and sub's";
    EXPECT_EQ(static_cast<DWORD>(ERROR_UNEXP_NET_ERR), HostLastFailure(kHookFindFirstFile));
    std::vector<std::string> expected;
    for (int i = 0; i < 6; i++) expected.push_back(In("new" + std::to_string(i) + ".txt"));
    EXPECT_EQ(Sorted(expected), paths) << "sub could not be listed: its new file waits";

    HostClearFaults();
    HostResetCounters();
    AppendTextFile(In("old5.txt"), "more");
    EXPECT_EQ(Sorted({In("old5.txt"), In("sub\\late.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_TRUE(WalkedRoot(dir)) << "after a walk that left a folder out, one change reads the whole tree";
    EXPECT_EQ(1, Close().value.integer);
}

// ---- Records the system left out ----

// The system reports f1.txt removed and never reports it back, nor anything of f2.txt, yet the disk holds
// f1.txt: a record was left out, and others may have been. The look reads the whole tree, which finds the
// change no record named. The writes of f3.txt and f4.txt come between, so that no read is left without
// records (the host would end such a read as an overflow).
TEST_F(TrustRules, NameOnDiskAfterItsRemovalMakesTheLookReadTheWholeTree) {
    MakeFiles(dir, "f", 100);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    HostDropJournalRecords("f1.txt", FILE_ACTION_ADDED);
    HostDropJournalRecords("f1.txt", FILE_ACTION_MODIFIED);
    HostDropJournalRecords("f2.txt", 0);
    HostResetCounters();
    ASSERT_TRUE(DeleteFileA(In("f1.txt").c_str()));
    ASSERT_TRUE(WriteTextFile(In("f1.txt"), "back"));
    ASSERT_TRUE(AppendTextFile(In("f3.txt"), "more"));
    ASSERT_TRUE(AppendTextFile(In("f2.txt"), "more"));
    ASSERT_TRUE(AppendTextFile(In("f4.txt"), "more"));
    Sleep(300);  // every record has come when the wait begins
    EXPECT_EQ(Sorted({In("f1.txt"), In("f2.txt"), In("f3.txt"), In("f4.txt")}),
              Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_TRUE(WalkedRoot(dir));
    HostClearFaults();
    EXPECT_EQ(1, Close().value.integer);
}

// ---- Folder links ----

// More than 64 folder links (here 65, each to the same folder outside) in a tree of some 8,400 entries,
// and 255 new names: few enough to look up, but a look by names walks at most 64 links (with more, the
// ranges of the name order it keeps could pass what it holds). The look reads the whole tree at once,
// without looking any name up, and reports what a whole walk reports.
TEST_F(TrustRules, TreeWithMoreThan64FolderLinksIsWalkedWhole) {
    for (int d = 0; d < 82; d++) {
        std::string folder = In("d" + std::to_string(d));
        ASSERT_TRUE(LinuxMakeDirectory(folder));
        for (int f = 0; f < 100; f++) ASSERT_TRUE(LinuxWriteFile(folder + "\\f" + std::to_string(f) + ".txt", "x"));
    }
    ASSERT_TRUE(MakeDirectory(other + "\\t"));
    ASSERT_TRUE(WriteTextFile(other + "\\t\\t.txt", "t"));
    for (unsigned l = 0; l < kLinkWalkMax + 1; l++)
        ASSERT_TRUE(LinuxFolderLink(other + "\\t", In("l" + std::to_string(l))));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    ASSERT_GE(watched->treeEntries, 255u * 32u) << "255 names cost less to look up than a walk";

    // 255 short names: their records fit the journal's buffer at once, and the 256th name's second record
    // (its write after its creation) would already count as a 257th name.
    for (int n = 0; n < 255; n++) ASSERT_TRUE(WriteTextFile(In("n" + std::to_string(n)), "n"));
    HostResetCounters();
    std::vector<std::string> paths = AllPaths(kFirstReportMs, kQuietMs);
    EXPECT_EQ(255u, paths.size());
    std::string problem;
    EXPECT_EQ(0, CountDifferences(CopyList(watched->snapshot), WalkTree(WatchedTree{dir + "\\", 1, "", ""}), &problem))
        << problem;
    EXPECT_TRUE(WalkedRoot(dir));
    int lookups = 0;
    for (const std::string &pattern : HostSearchPatterns())
        if (StartsWithNoCase(pattern, In("n"))) lookups++;
    EXPECT_EQ(0, lookups) << "no name is looked up";
    EXPECT_EQ(1, Close().value.integer);
}

// Three folder links to folders outside, in a tree of 30 folders. Each link has a journal of its own: a
// change behind one is reported by itself, and its look reads just that name, neither the tree nor any link;
// a change beside the links reads none of them, from the first look on: KovraOpen opened each link's
// journal as its walk entered the link.
TEST_F(TrustRules, ChangeBehindAFolderLinkIsReportedByTheLinksOwnJournal) {
    for (int d = 0; d < 30; d++) {
        ASSERT_TRUE(MakeDirectory(In("d" + std::to_string(d))));
        MakeFiles(In("d" + std::to_string(d)), "f", 10);
    }
    for (int l = 0; l < 3; l++) {
        std::string target = other + "\\t" + std::to_string(l);
        ASSERT_TRUE(MakeDirectory(target));
        MakeFiles(target, "t", 5);
        ASSERT_TRUE(LinuxFolderLink(target, In("l" + std::to_string(l))));
    }
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(DllInstance()->dirs[0]->journal, nullptr);
    auto searchesBelow = [&](const std::string &folder) {
        int count = 0;
        for (const std::string &p : HostSearchPatterns())
            if (StartsWithNoCase(p, folder + "\\")) count++;
        return count;
    };
    HostResetCounters();
    WriteTextFile(In("d0\\first.txt"), "x");
    EXPECT_EQ(std::vector<std::string>{In("d0\\first.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(0, searchesBelow(In("l0")) + searchesBelow(In("l1")) + searchesBelow(In("l2")));

    HostResetCounters();
    AppendTextFile(other + "\\t1\\t3.txt", "more");
    EXPECT_EQ(std::vector<std::string>{In("l1\\t3.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_FALSE(WalkedRoot(dir));
    EXPECT_EQ(0, searchesBelow(In("l0")) + searchesBelow(In("l2")) + searchesBelow(In("d5")));
    EXPECT_EQ(std::vector<std::string>{In("l1\\t3.txt")}, HostSearchPatterns()) << "one look, of the name";

    HostResetCounters();
    WriteTextFile(other + "\\t2\\new.txt", "new");
    WriteTextFile(In("d7\\beside.txt"), "x");
    EXPECT_EQ(Sorted({In("d7\\beside.txt"), In("l2\\new.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_FALSE(WalkedRoot(dir));
    EXPECT_EQ(0, searchesBelow(In("l0")) + searchesBelow(In("l1")));

    std::string problem;
    const MonitoredDir *watched = DllInstance()->dirs[0];
    EXPECT_EQ(0, CountDifferences(CopyList(watched->snapshot), WalkTree(WatchedTree{dir + "\\", 1, "", ""}), &problem))
        << problem;
    EXPECT_EQ(1, Close().value.integer);
}

// Three folder links to a folder of the tree, t, and one to a folder outside whose files have the same names.
// A change in t is reported once by the tree's journal and once by each link's: all four paths, and the file
// is searched for twice, by its own path and below one link; the other links take that search. The link to
// the other folder takes none of it: a change there is its own, even to a name of the same bytes. The
// snapshot is checked against the test's own walk at the end.
TEST_F(TrustRules, LinksToOneFolderShareTheSearchOfAChangedName) {
    for (int d = 0; d < 30; d++) {
        ASSERT_TRUE(MakeDirectory(In("d" + std::to_string(d))));
        MakeFiles(In("d" + std::to_string(d)), "f", 10);
    }
    ASSERT_TRUE(MakeDirectory(In("t")));
    MakeFiles(In("t"), "a", 3);
    ASSERT_TRUE(MakeDirectory(other + "\\u"));
    MakeFiles(other + "\\u", "a", 3);
    for (int l = 0; l < 3; l++) ASSERT_TRUE(LinuxFolderLink(In("t"), In("l" + std::to_string(l))));
    ASSERT_TRUE(LinuxFolderLink(other + "\\u", In("m")));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(DllInstance()->dirs[0]->journal, nullptr);
    auto searchesOf = [](const std::string &leaf) {
        int count = 0;
        for (const std::string &p : HostSearchPatterns())
            if (p.size() > leaf.size() && p.compare(p.size() - leaf.size(), leaf.size(), leaf) == 0) count++;
        return count;
    };
    auto inT = [&](const std::string &leaf) {
        return Sorted({In("l0\\" + leaf), In("l1\\" + leaf), In("l2\\" + leaf), In("t\\" + leaf)});
    };

    HostResetCounters();
    AppendTextFile(In("t\\a1.txt"), "more");
    EXPECT_EQ(inT("a1.txt"), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_EQ(2, searchesOf("\\a1.txt")) << "by its own path and below one link";
    EXPECT_FALSE(WalkedRoot(dir));

    HostResetCounters();
    AppendTextFile(other + "\\u\\a1.txt", "more");
    EXPECT_EQ(std::vector<std::string>{In("m\\a1.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(std::vector<std::string>{In("m\\a1.txt")}, HostSearchPatterns());

    // The same name changed in both folders in one burst, to other sizes: each link keeps its own folder's.
    AppendTextFile(In("t\\a0.txt"), "x");
    AppendTextFile(other + "\\u\\a0.txt", "a longer tail");
    std::vector<std::string> both = inT("a0.txt");
    both.push_back(In("m\\a0.txt"));
    EXPECT_EQ(Sorted(both), Sorted(AllPaths(kFirstReportMs, kQuietMs)));

    HostResetCounters();
    WriteTextFile(In("t\\new.txt"), "new");
    EXPECT_EQ(inT("new.txt"), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    EXPECT_EQ(2, searchesOf("\\new.txt"));

    HostResetCounters();
    ASSERT_TRUE(DeleteFileA(In("t\\a2.txt").c_str()));
    // A removal is not reported; on a loaded machine its look may come in a later wait.
    for (int wait = 0; wait * kQuietMs < kFirstReportMs && searchesOf("\\a2.txt") == 0; wait++)
        EXPECT_EQ("", NextPath(kQuietMs));
    EXPECT_EQ(2, searchesOf("\\a2.txt"));

    std::string problem;
    EXPECT_EQ(0, CountDifferences(CopyList(DllInstance()->dirs[0]->snapshot), WalkTree(WatchedTree{dir + "\\", 1, "", ""}),
                                  &problem))
        << problem;
    EXPECT_EQ(1, Close().value.integer);
}

// Where KERNEL32 cannot tell the folder a handle reads (Windows XP), no link knows where it leads: each link's
// path is searched for by itself, and every path is still reported.
TEST_F(TrustRules, LinksWhoseFolderIsUnknownAreEachSearched) {
    for (int d = 0; d < 30; d++) {  // enough entries that three lookups cost less than a walk
        ASSERT_TRUE(MakeDirectory(In("d" + std::to_string(d))));
        MakeFiles(In("d" + std::to_string(d)), "f", 10);
    }
    ASSERT_TRUE(MakeDirectory(In("t")));
    MakeFiles(In("t"), "a", 2);
    for (int l = 0; l < 2; l++) ASSERT_TRUE(LinuxFolderLink(In("t"), In("l" + std::to_string(l))));
    HostHideSystemFunction("GetFinalPathNameByHandleW");
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    HostResetCounters();
    AppendTextFile(In("t\\a0.txt"), "more");
    EXPECT_EQ(Sorted({In("l0\\a0.txt"), In("l1\\a0.txt"), In("t\\a0.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));
    int searches = 0;
    for (const std::string &p : HostSearchPatterns())
        if (p.size() > 7 && p.compare(p.size() - 7, 7, "\\a0.txt") == 0) searches++;
    EXPECT_EQ(3, searches);
    EXPECT_EQ(1, Close().value.integer);
}

// Under Wine, closing the last journal that reads a folder also ends the view of the tree's own journal into
// it. A folder of the tree, t, and a link to it: the link goes, its journal is closed with it, and a later
// write in t must still be reported.
TEST_F(TrustRules, FolderOfTheTreeIsStillWatchedAfterTheLinkToItWent) {
    MakeFiles(dir, "f", 20);
    ASSERT_TRUE(MakeDirectory(In("t")));
    MakeFiles(In("t"), "a", 3);
    ASSERT_TRUE(LinuxFolderLink(In("t"), In("l")));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    AppendTextFile(In("t\\a0.txt"), "more");
    EXPECT_EQ(Sorted({In("l\\a0.txt"), In("t\\a0.txt")}), Sorted(AllPaths(kFirstReportMs, kQuietMs)));

    ASSERT_TRUE(LinuxRename(In("l"), other + "\\l"));  // the link itself, out of the tree
    // The look that drops the link reports nothing; on a loaded machine it may come in a later wait.
    for (int wait = 0; wait * kQuietMs < kFirstReportMs && DllInstance()->dirs[0]->linkJournals; wait++)
        EXPECT_EQ("", NextPath(kQuietMs));
    ASSERT_EQ(nullptr, DllInstance()->dirs[0]->linkJournals) << "the link's journal was closed";
    AppendTextFile(In("t\\a1.txt"), "more");
    EXPECT_EQ(std::vector<std::string>{In("t\\a1.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(1, Close().value.integer);
}

// More folder links than a look by names walks, all to a folder of the tree: every look reads the whole tree,
// and the journals KovraOpen's walk opened as it entered the links are closed after it. Each write in that
// folder must be reported under every path, the second as the first.
TEST_F(TrustRules, FolderBehindMoreThan64LinksIsReportedAtEveryWrite) {
    MakeFiles(dir, "f", 20);
    ASSERT_TRUE(MakeDirectory(In("t")));
    MakeFiles(In("t"), "a", 2);
    std::vector<std::string> paths = {In("t\\a0.txt")};
    for (unsigned l = 0; l < kLinkWalkMax + 1; l++) {
        ASSERT_TRUE(LinuxFolderLink(In("t"), In("l" + std::to_string(l))));
        paths.push_back(In("l" + std::to_string(l) + "\\a0.txt"));
    }
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    for (int write = 0; write < 2; write++) {
        HostResetCounters();
        AppendTextFile(In("t\\a0.txt"), "more");
        EXPECT_EQ(Sorted(paths), Sorted(AllPaths(kFirstReportMs, kQuietMs))) << "write " << write;
        // The tree's journal reads on; no link's journal is opened for a walk that would close it after.
        EXPECT_LT(HostCalls(kHookReadDirectoryChangesW), 10) << "write " << write;
    }
    EXPECT_EQ(1, Close().value.integer);
}

// A link journal whose records overflowed cannot say what changed behind its link: the look walks that
// link, and reports the new file behind it.
TEST_F(TrustRules, LinkJournalThatLostRecordsHasItsLinkWalked) {
    ASSERT_TRUE(MakeDirectory(In("d")));
    MakeFiles(In("d"), "f", 40);
    std::string target = other + "\\t";
    ASSERT_TRUE(MakeDirectory(target));
    MakeFiles(target, "t", 5);
    ASSERT_TRUE(LinuxFolderLink(target, In("link")));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    WriteTextFile(In("d\\first.txt"), "x");
    EXPECT_EQ(std::vector<std::string>{In("d\\first.txt")}, AllPaths(kFirstReportMs, kQuietMs));

    HostSetJournalBufferLimit(16);  // smaller than any record: the read overflows
    // The limit holds for reads started from now on; the link's read under way may be an older one, so a
    // first change behind the link ends it (reported either way), and the read after it is a small one.
    WriteTextFile(target + "\\pre.txt", "p");
    EXPECT_EQ(std::vector<std::string>{In("link\\pre.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    HostResetCounters();
    WriteTextFile(target + "\\a.txt", "a");
    EXPECT_EQ(std::vector<std::string>{In("link\\a.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    HostClearFaults();
    int linkWalks = 0;
    for (const std::string &p : HostSearchPatterns())
        if (p == In("link\\*")) linkWalks++;
    EXPECT_GE(linkWalks, 1) << "the link was walked";
    EXPECT_EQ(1, Close().value.integer);
}

// Link reads that go on ending one after another. Just before a link journal's read starts, a new file is
// made behind each other link whose read is still under way, and that read is awaited: it has ended, and
// set the shared event, before this start clears it. Each pass of a collection then finds both reads ended,
// and the collection stops at its cap of passes with one read ended and unseen by the event.
struct LinkRelay {
    std::string root, targets[2];
    std::vector<std::string> made;  // the files made behind the links, by their paths in the tree
    int stuck;                      // the link whose read ended last
    int left;                       // reads still to be ended this way
};
LinkRelay g_relay;

// A new empty file: one record, where a file written after it was made may give two, in one read or two.
bool MakeEmptyFile(const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

void EndTheOtherLinksRead() {
    if (g_relay.left <= 0) return;
    g_relay.left--;
    for (const LinkJournal *link = DllInstance()->dirs[0]->linkJournals; link; link = link->next) {
        // The DLL marks a read as pending before it starts it: only the host knows which is under way.
        if (!HostJournalReadUnderWay(&link->overlapped) || link->overlapped.Internal != STATUS_PENDING) continue;
        int which = link->name[1] - '0';
        std::string name = "r" + std::to_string(g_relay.made.size()) + ".txt";
        if (!MakeEmptyFile(g_relay.targets[which] + "\\" + name)) continue;
        g_relay.made.push_back(g_relay.root + "\\" + link->name + "\\" + name);
        g_relay.stuck = which;
        for (int waited = 0; link->overlapped.Internal == STATUS_PENDING && waited < 20000; waited++) Sleep(1);
    }
}

// Two links whose reads keep ending through two whole collections, the wait's and the look's, each stopped
// at its cap. The read that ended last must still be taken and read again: a file made behind its link
// afterwards is reported too.
TEST_F(TrustRules, LinkReadsThatKeepEndingAreAllCollected) {
    ASSERT_TRUE(MakeDirectory(In("d")));
    MakeFiles(In("d"), "f", 2000);  // the look reads the names it is given: a walk would cost more
    for (int l = 0; l < 2; l++) {
        g_relay.targets[l] = other + "\\t" + std::to_string(l);
        ASSERT_TRUE(MakeDirectory(g_relay.targets[l]));
        ASSERT_TRUE(LinuxFolderLink(g_relay.targets[l], In("l" + std::to_string(l))));
    }
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    WriteTextFile(In("d\\first.txt"), "x");
    EXPECT_EQ(std::vector<std::string>{In("d\\first.txt")}, AllPaths(kFirstReportMs, kQuietMs));
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->linkJournals);

    HostResetCounters();
    g_relay.root = dir;
    g_relay.made.clear();
    g_relay.left = 2 * 2 * kLinkCollectPasses;  // two reads a pass, through two collections
    for (int i = 1; i <= g_relay.left; i++) HostRunBefore(kHookReadDirectoryChangesW, i, EndTheOtherLinksRead);
    ASSERT_TRUE(MakeEmptyFile(g_relay.targets[0] + "\\start.txt"));
    std::vector<std::string> expected = {In("l0\\start.txt")};
    std::vector<std::string> reported = AllPaths(kFirstReportMs, kQuietMs);
    HostClearFaults();
    ASSERT_EQ(g_relay.left, 0);
    EXPECT_FALSE(WalkedRoot(dir)) << "each look read just the names";
    expected.insert(expected.end(), g_relay.made.begin(), g_relay.made.end());
    EXPECT_EQ(Sorted(expected), Sorted(reported));

    std::string last = "l" + std::to_string(g_relay.stuck) + "\\last.txt";
    ASSERT_TRUE(MakeEmptyFile(g_relay.targets[g_relay.stuck] + "\\last.txt"));
    EXPECT_EQ(std::vector<std::string>{In(last)}, AllPaths(kFirstReportMs, kQuietMs));
    EXPECT_EQ(1, Close().value.integer);
}

// ---- A journal that missed a change is not used again ----

// The idle walk finds a write through a second name outside the tree and drops the journal; then the
// watched folder is replaced from the Linux side, which nothing signals. The new folder is watched again,
// but without a journal: a single later change still reads the whole tree.
TEST_F(TrustRules, JournalThatMissedAChangeStaysClosedWhenTheFolderIsReplaced) {
    std::string root = In("w");
    ASSERT_TRUE(MakeDirectory(root));
    ASSERT_TRUE(MakeDirectory(root + "\\fill"));
    MakeFiles(root + "\\fill", "f", 60);
    std::string linked = root + "\\fill\\f8.txt";
    ASSERT_TRUE(LinuxHardLink(linked, other + "\\f8.txt"));
    EXPECT_OPENED(Open(root, 1));
    EXPECT_EQ("", NextPath(0));
    Sleep(20);  // a last-write time that differs from the file's
    ASSERT_TRUE(LinuxAppendFile(other + "\\f8.txt", "more"));
    HostSetTickOffset(61000);
    EXPECT_EQ(linked, NextPath(3000));
    ASSERT_EQ(nullptr, DllInstance()->dirs[0]->journal) << "the idle walk found what the journal missed";

    // The same files in a new folder at the same path, and one new file: only that one is new.
    ASSERT_TRUE(LinuxMakeDirectory(root + ".new"));
    ASSERT_TRUE(LinuxRename(root + "\\fill", root + ".new\\fill"));
    ASSERT_TRUE(LinuxWriteFile(root + ".new\\new.txt", "new"));
    ASSERT_TRUE(LinuxRemoveTree(root));
    ASSERT_TRUE(LinuxRename(root + ".new", root));
    EXPECT_EQ(root + "\\new.txt", NextPath(6000));
    EXPECT_EQ("", NextPath(500));
    EXPECT_EQ(0, DllInstance()->dirs[0]->rootGone);
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->journal) << "the journal stays closed";

    HostResetCounters();
    AppendTextFile(root + "\\fill\\f3.txt", "more");
    EXPECT_EQ(root + "\\fill\\f3.txt", NextPath(3000));
    EXPECT_TRUE(WalkedRoot(root)) << "without a journal, a change reads the whole tree";
    EXPECT_EQ(1, Close().value.integer);
}

// ---- Folders moved between two watched trees ----

// Wine goes on reporting what changes in a folder moved from A to B to A, under its old path. A new folder
// at that path in A holds a file of the same name, so the record would look explained in A: once B has got
// the folder, A reads its whole tree for any name below it instead of looking the name up. B's journal says
// nothing of the append; as the reference says, B's idle walk finds it, and every report and stored snapshot
// is then what whole walks give. The new folder is made in the burst of the move, or in a later one.
class FolderBetweenTrees : public TrustRules, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderBetweenTrees, MovedToAnotherTreeBesideANewNamesake) {
    bool sameBurst = GetParam();
    ASSERT_TRUE(MakeDirectory(In("fill")));
    MakeFiles(In("fill"), "f", 60);
    ASSERT_TRUE(MakeDirectory(other + "\\fill"));
    MakeFiles(other + "\\fill", "f", 60);
    ASSERT_TRUE(MakeDirectory(In("x")));
    ASSERT_TRUE(WriteTextFile(In("x\\a.txt"), "a"));
    Verifier verifier;
    verifier.Watch(dir, 1);
    verifier.Watch(other, 1);

    ASSERT_TRUE(MoveFileA(In("x").c_str(), (other + "\\x").c_str()));
    if (!sameBurst) {
        StepResult r = verifier.Step();
        EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
        EXPECT_EQ(1, r.reports) << "B's arrived x\\a.txt";
    }
    ASSERT_TRUE(MakeDirectory(In("x")));
    ASSERT_TRUE(WriteTextFile(In("x\\a.txt"), "other"));
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(sameBurst ? 2 : 1, r.reports) << "A's new x\\a.txt";

    std::string appended = other + "\\x\\a.txt";
    ASSERT_TRUE(AppendTextFile(appended, "more"));
    HostResetCounters();
    std::vector<std::string> paths = AllPaths(2000, kQuietMs);
    EXPECT_TRUE(WalkedRoot(dir)) << "A read its whole tree for the name below the folder that moved away";
    if (paths.empty()) {
        HostSetTickOffset(61000);  // both trees are due for their idle walks
        paths = AllPaths(kFirstReportMs, kQuietMs);
    }
    EXPECT_EQ(std::vector<std::string>{appended}, paths);
    const ExtenderInstance *instance = DllInstance();
    for (int i = 0; i < 2; i++) {
        std::string problem;
        EXPECT_EQ(0, CountDifferences(CopyList(instance->dirs[i]->snapshot),
                                      WalkTree(WatchedTree{instance->dirs[i]->rootPath, 1, "", ""}), &problem))
            << problem;
    }
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(NewFolder, FolderBetweenTrees, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "InTheSameBurst" : "Later"; });

// A change at a path too long for the system's ANSI functions cannot be looked up there: its own tree is read
// whole for it, and it is not taken for the name of a folder that moved into another tree, whose journal stays
// trusted (an ANSI lookup of such a path fails whether or not it exists).
TEST_F(TrustRules, ChangeAtAPathTooLongToLookUpLeavesOtherTreesAlone) {
    std::string deep = dir;
    while (deep.size() < 230) {
        deep += "\\folder" + std::to_string(deep.size());
        ASSERT_TRUE(LinuxMakeDirectory(deep));
    }
    std::string file = deep + "\\a file whose path is longer than any ANSI lookup takes.txt";
    ASSERT_GT(file.size(), 260u);
    ASSERT_TRUE(LinuxWriteFile(file, "x"));
    MakeFiles(other, "f", 5);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_OPENED(Open(other, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(nullptr, DllInstance()->dirs[1]->journal);
    HostResetCounters();
    ASSERT_TRUE(LinuxAppendFile(file, "more"));
    EXPECT_EQ(file, NextPath(3000));
    EXPECT_TRUE(WalkedRoot(dir)) << "the tree of the change is read whole for it";
    EXPECT_FALSE(WalkedRoot(other)) << "the other tree is not";
    EXPECT_EQ("", NextPath(300));
    EXPECT_EQ(1, Close().value.integer);
}

// ---- Waits that keep to their time ----

struct Writer {
    std::string folder;
    std::string stem;
    DWORD forMs;
    DWORD pauseMs;  // 0: as fast as it can, from the Linux side
    HANDLE thread = nullptr;
    int writes = 0;
};

DWORD WINAPI KeepWriting(void *argument) {
    Writer *w = static_cast<Writer *>(argument);
    DWORD start = GetTickCount();
    for (int i = 0; GetTickCount() - start < w->forMs; i++) {
        if (w->pauseMs) {
            WriteTextFile(w->folder + "\\" + w->stem + std::to_string(i % 5) + ".tmp", std::to_string(i));
            Sleep(w->pauseMs);
        } else {
            LinuxAppendFile(w->folder + "\\" + w->stem + ".txt", "x");
        }
        w->writes++;
    }
    return 0;
}

void StartWriter(Writer *w) { w->thread = CreateThread(nullptr, 0, KeepWriting, w, 0, nullptr); }
void JoinWriter(Writer *w) {
    WaitForSingleObject(w->thread, INFINITE);
    CloseHandle(w->thread);
}

// The notification can never be re-armed, and excluded files keep changing all through a KovraWait(2000)
// that has nothing to report: the notification is replaced once, and then the directory is polled, not
// given a new notification at every signal.
TEST_F(TrustRules, NotificationThatCannotBeReArmedIsReplacedOncePerCall) {
    HostFailCall(kHookCreateFileA, 1, ERROR_NOT_SUPPORTED);  // no journal: the notification is all there is
    EXPECT_OPENED(Open(dir, 0, "", "*.tmp"));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->journal);
    HostFailEveryCall(kHookFindNextChangeNotification, ERROR_INVALID_HANDLE);
    HostResetCounters();
    Writer writer{dir, "busy", 2600, 20};
    StartWriter(&writer);
    DWORD start = GetTickCount();
    EXPECT_EQ("", NextPath(2000)) << "excluded files only";
    DWORD took = Since(start);
    JoinWriter(&writer);
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 2000u + 100u + 1500u);
    EXPECT_GT(HostCalls(kHookFindNextChangeNotification), 1) << "re-arming failed more than once";
    EXPECT_EQ(1, HostCalls(kHookFindFirstChangeNotificationA)) << "one replacement, then polling";
    EXPECT_EQ(1, Close().value.integer);
}

// An idle walk comes due on a tree of 3,000 folders, and KovraWait(300) has nothing to report: the walk
// stops at the call's deadline (and goes on at a later call) instead of keeping the script waiting.
TEST_F(TrustRules, IdleWalkOfALargeTreeStopsAtTheDeadline) {
    for (int d = 0; d < 3000; d++) ASSERT_TRUE(LinuxMakeDirectory(In("d" + std::to_string(d))));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    HostSetTickOffset(std::max<uint32_t>(61000, watched->walkMs * 50 + 1000));  // past the idle walk's interval
    HostResetCounters();
    // Each search takes at least a millisecond, so that the whole walk takes seconds on any machine.
    for (int i = 1; i <= 3001; i++) HostRunBefore(kHookFindFirstFile, i, SlowSearch);
    DWORD start = GetTickCount();
    EXPECT_EQ("", NextPath(300));
    DWORD took = Since(start);
    EXPECT_GT(HostCalls(kHookFindFirstFile), 0) << "the idle walk began";
    EXPECT_LT(HostCalls(kHookFindFirstFile), 3001) << "and stopped before its end";
    EXPECT_NE(nullptr, watched->idleWalk) << "to go on at a later call";
    EXPECT_LT(took, 700u) << "returned " << took << " ms after a 300 ms time-out";
    EXPECT_EQ(1, Close().value.integer);
}

// An idle walk comes due on one folder of 2,000 files whose listing is slow (each entry a millisecond or
// more): KovraWait(300) keeps to its time-out, stopping inside the listing, and later calls go on with the
// same search where it stopped. The walk ends having found no difference, so the journal is still trusted:
// an entry listed twice or not at all would have been one.
TEST_F(TrustRules, IdleWalkStopsInsideAFolderAtTheDeadlineAndGoesOnThere) {
    const int kFiles = 2000;
    ASSERT_NO_FATAL_FAILURE(StopTheIdleWalkInsideTheFolder(dir, kFiles));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    EXPECT_LT(HostCalls(kHookFindNextFile), kFiles);
    EXPECT_EQ(1, HostSearchHandlesOpen()) << "its search is kept for the next call";

    int calls = 1;
    for (DWORD begun = GetTickCount(); watched->idleWalk && Since(begun) < 60000; calls++) {
        DWORD start = GetTickCount();
        EXPECT_EQ("", NextPath(300));
        DWORD took = Since(start);
        EXPECT_LT(took, 700u) << "call " << calls << " returned " << took << " ms after a 300 ms time-out";
    }
    EXPECT_EQ(nullptr, watched->idleWalk) << "the walk ended after " << calls << " calls";
    EXPECT_GE(calls, 3) << "in slices";
    EXPECT_GE(HostCalls(kHookFindNextFile), kFiles);
    EXPECT_EQ(1, HostCalls(kHookFindFirstFile)) << "one search of the folder, however many calls it took";
    EXPECT_EQ(0, HostSearchHandlesOpen());
    EXPECT_NE(nullptr, watched->journal) << "nothing differed";
    EXPECT_EQ(0, watched->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

// A script that waits a millisecond at a time: each call's listing goes on at least one entry, so the idle
// walk of a folder ends, though no call has time for more than a few entries of it.
TEST_F(TrustRules, IdleWalkInWaitsOfAMillisecondStillEnds) {
    MakeFiles(dir, "f", 2000);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    HostSetTickOffset(std::max<uint32_t>(61000, watched->walkMs * 50 + 1000));  // past the idle walk's interval
    int calls = 0;
    for (; calls < 20000 && (calls == 0 || watched->idleWalk); calls++) EXPECT_EQ("", NextPath(1));
    EXPECT_EQ(nullptr, watched->idleWalk) << "the walk ended after " << calls << " calls";
    EXPECT_NE(nullptr, watched->journal) << "nothing differed";
    EXPECT_EQ(1, Close().value.integer);
}

// A folder whose name has no ANSI form, on a volume without 8.3 aliases, is listed inside its parent's
// listing: its path can only be rebuilt from the names as they were listed. Its listing is slow, and the
// deadline comes inside it: it is still listed to its end, and the walk stops after it with the parent's
// search alone kept. The walk ends with every file listed once, so the journal is still trusted, and no
// search is left open.
TEST_F(TrustRules, FolderListedInsideItsParentsListingIsListedToItsEnd) {
    const int kFiles = 1000;
    HostHideShortNames();
    const std::wstring marked = std::wstring(dir.begin(), dir.end()) + L"\\\u03A9dir";
    ASSERT_TRUE(CreateDirectoryW(marked.c_str(), nullptr));
    for (int i = 0; i < kFiles; i++) ASSERT_TRUE(WriteWideFile(marked + L"\\f" + std::to_wstring(i) + L".txt", "x"));
    MakeFiles(dir, "r", 20);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    ASSERT_NE(nullptr, watched->journal);
    HostSetTickOffset(std::max<uint32_t>(61000, watched->walkMs * 50 + 1000));  // past the walk's interval
    for (int i = 1; i <= 2 * kFiles; i++) HostRunBefore(kHookFindNextFile, i, SlowSearch);
    int calls = 0;
    for (DWORD begun = GetTickCount(); (calls == 0 || watched->idleWalk) && Since(begun) < 60000; calls++)
        EXPECT_EQ("", NextPath(300));
    EXPECT_EQ(nullptr, watched->idleWalk) << "the walk ended after " << calls << " calls";
    EXPECT_EQ(0, HostSearchHandlesOpen());
    EXPECT_NE(nullptr, watched->journal) << "nothing differed";
    EXPECT_EQ(0, watched->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

// The same slow folder, and a new file in it while its listing stands stopped: the look that reports the file
// changes what is stored, so the walk is dropped at once (its search holds the folder open) and begins anew,
// and this time it lists the folder to its end in one call. A folder that changes more often than its listing
// takes in slices is still read, if late for one call.
TEST_F(TrustRules, IdleWalkBegunAnewWhileStoppedInsideAFolderListsItToItsEnd) {
    ASSERT_NO_FATAL_FAILURE(StopTheIdleWalkInsideTheFolder(dir, 2000));
    const MonitoredDir *watched = DllInstance()->dirs[0];

    WriteTextFile(In("new.txt"), "new");
    EXPECT_EQ(In("new.txt"), NextPath(kFirstReportMs));
    EXPECT_EQ(0, HostSearchHandlesOpen()) << "the stopped listing let its folder go with the look";
    for (int calls = 0; watched->idleWalk && calls < 3; calls++) {
        EXPECT_EQ("", NextPath(300));
        if (watched->idleWalk) EXPECT_EQ(nullptr, watched->idleWalk->stopped.level) << "stopped again, call " << calls;
    }
    EXPECT_EQ(nullptr, watched->idleWalk) << "the walk ended";
    EXPECT_NE(nullptr, watched->journal) << "nothing differed";
    EXPECT_EQ(0, watched->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

// The watched folder goes from the Linux side while an idle walk's listing of it stands stopped: the walk
// is dropped with the rest of the folder's handles, its search too (which Windows would hold the folder by),
// and the folder made again is watched as before.
TEST_F(TrustRules, FolderThatGoesWhileItsListingStandsStoppedIsLetGo) {
    std::string root = In("w");
    ASSERT_TRUE(MakeDirectory(root));
    ASSERT_NO_FATAL_FAILURE(StopTheIdleWalkInsideTheFolder(root, 2000));
    const MonitoredDir *watched = DllInstance()->dirs[0];
    HostClearFaults();

    ASSERT_TRUE(LinuxRemoveTree(root));
    EXPECT_EQ("", NextPath(2500));
    EXPECT_EQ(1, watched->rootGone);
    EXPECT_EQ(nullptr, watched->idleWalk);
    EXPECT_EQ(0, HostSearchHandlesOpen());
    EXPECT_EQ(0, HostFileHandlesOpen());

    ASSERT_TRUE(MakeDirectory(root));
    WriteTextFile(root + "\\back.txt", "b");
    EXPECT_EQ(root + "\\back.txt", NextPath(kFirstReportMs));
    EXPECT_EQ(1, Close().value.integer);
}

// A file written in a tight loop for 3 s: before every poll of the wait one more write, whose record the
// journal has received when the poll is made, so that the wait never sees a gap. KovraWait(500) collects up
// to its deadline, makes one look and returns the change, long before the writes end.
std::string g_hotFile;
HANDLE g_hotEvent;
DWORD g_hotUntil;
int g_hotWrites;
void WriteBeforeThePoll() {
    if (static_cast<int32_t>(g_hotUntil - GetTickCount()) <= 0) return;
    LinuxAppendFile(g_hotFile, "x");
    g_hotWrites++;
    WaitForSingleObject(g_hotEvent, 200);  // the journal's read has ended with the write's record
}

TEST_F(TrustRules, WaitReturnsByItsDeadlineWhileAFileKeepsChanging) {
    g_hotFile = In("hot.txt");
    WriteTextFile(g_hotFile, "x");
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->journal);
    g_hotEvent = DllInstance()->dirs[0]->journal->overlapped.hEvent;
    g_hotWrites = 0;
    HostResetCounters();
    for (int i = 1; i <= 20000; i++) HostRunBefore(kHookMsgWaitForMultipleObjects, i, WriteBeforeThePoll);
    DWORD start = GetTickCount();
    g_hotUntil = start + 3000;
    EXPECT_EQ(g_hotFile, NextPath(500));
    DWORD took = Since(start);
    EXPECT_LT(took, 1600u) << "returned " << took << " ms after a 500 ms time-out, after " << g_hotWrites << " writes";
    EXPECT_GT(g_hotWrites, 10) << "the file kept changing through the wait";
    g_hotUntil = GetTickCount();
    HostClearFaults();
    AllPaths(1000, 500);
    EXPECT_EQ(1, Close().value.integer);
}

}  // namespace
