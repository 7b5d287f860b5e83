// The change journal is a hint and the disk decides: one fixed case for each way a journal can mislead a
// rescan by names (folders renamed or moved, links, names the system alters, case twins), each judged by the
// test's own walk against what a rescan of the whole tree reports; and journals and notifications that fail,
// watched folders that go away, and the idle walks that find what a journal never reported.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "interface/instance.h"
#include "journal_verifier.h"
#include "linux_side.h"
#include "monitor/dirset.h"
#include "monitor/entries.h"
#include "monitor/journal.h"
#include "monitor/snapshot.h"
#include "monitor_fixture.h"

namespace {

using Step = std::function<void(const std::string &root, const std::string &outside)>;

// One case: a tree made before the watch opens, then steps of changes, each judged on its own. With
// partialLast, the last step must be a rescan by names (no walk of the whole tree).
struct JournalCase {
    const char *name;
    Step setup;
    std::vector<Step> steps;
    bool partialLast;
};

void PrintTo(const JournalCase &c, std::ostream *out) { *out << c.name; }

void Move(const std::string &root, const std::string &from, const std::string &to) {
    ASSERT_TRUE(MoveFileA((root + "\\" + from).c_str(), (root + "\\" + to).c_str())) << from << " to " << to;
}
void Write(const std::string &root, const std::string &name, const std::string &text = "new") {
    ASSERT_TRUE(WriteTextFile(root + "\\" + name, text)) << name;
}
void Append(const std::string &root, const std::string &name) { ASSERT_TRUE(AppendTextFile(root + "\\" + name, "more")) << name; }
void Folder(const std::string &root, const std::string &name) { ASSERT_TRUE(MakeDirectory(root + "\\" + name)) << name; }

// Files enough that a handful of names costs less to look up than a walk.
void Filler(const std::string &root) {
    Folder(root, "fill");
    for (int i = 0; i < 60; i++) Write(root, "fill\\f" + std::to_string(i) + ".txt", "x");
}

const JournalCase kCases[] = {
    {"FolderRenamedThenNewFileInside",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "d2"); },
      [](const std::string &r, const std::string &) { Write(r, "d2\\new.txt"); }}, false},
    {"FolderRenamedThenAppendInside",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "d2"); },
      [](const std::string &r, const std::string &) { Append(r, "d2\\a.txt"); }}, false},
    {"FolderRenamedThenFileRenamedInside",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "d2"); },
      [](const std::string &r, const std::string &) { Move(r, "d2\\a.txt", "d2\\b.txt"); }}, false},
    {"NewFolderAtTheOldPathHoldsAnUnchangedNamesake",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "d2"); Folder(r, "d1"); Write(r, "d1\\a.txt", "other"); },
      [](const std::string &r, const std::string &) { Append(r, "d2\\a.txt"); }}, false},
    {"FolderMovedDeeperThenChanged",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); Folder(r, "p"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "p\\d1"); },
      [](const std::string &r, const std::string &) { Append(r, "p\\d1\\a.txt"); Write(r, "p\\d1\\b.txt"); }}, false},
    {"FolderMovedUpThenChanged",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "p"); Folder(r, "p\\q"); Write(r, "p\\q\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "p\\q", "q"); },
      [](const std::string &r, const std::string &) { Append(r, "q\\a.txt"); }}, false},
    {"FolderRenamedTwiceThenChanged",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) { Move(r, "d1", "d2"); },
      [](const std::string &r, const std::string &) { Move(r, "d2", "d3"); },
      [](const std::string &r, const std::string &) { Write(r, "d3\\new.txt"); Append(r, "d3\\a.txt"); }}, false},
    {"FolderMovedIntoARenamedFolder",
     [](const std::string &r, const std::string &) {
         Filler(r); Folder(r, "p"); Write(r, "p\\p.txt"); Folder(r, "x"); Write(r, "x\\a.txt");
     },
     {[](const std::string &r, const std::string &) { Move(r, "p", "q"); },
      [](const std::string &r, const std::string &) { Move(r, "x", "q\\x"); },
      [](const std::string &r, const std::string &) { Write(r, "q\\x\\b.txt"); }}, false},
    // Renamed twice in one burst: the middle name is gone again by the rescan, and the first is a new folder
    // holding a namesake. Wine goes on reporting the renamed folder's changes under its first path, d1.
    {"FolderRenamedTwiceInOneBurstBesideANewNamesake",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "d1"); Write(r, "d1\\a.txt"); },
     {[](const std::string &r, const std::string &) {
          Move(r, "d1", "d2");
          Move(r, "d2", "d3");
          Folder(r, "d1");
          Write(r, "d1\\a.txt", "other");
      },
      [](const std::string &r, const std::string &) { Append(r, "d3\\a.txt"); }}, false},
    // A folder renamed in a burst that fills the journal's names, so that the rename's new name has no room:
    // Wine still reports the folder's later changes under its old path, where a namesake now stands. A file
    // that did change is still looked up.
    {"FolderRenamedPastTheNamesRoomBesideANewNamesake",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "sub"); Folder(r, "sub\\d1"); Write(r, "sub\\d1\\a.txt"); },
     {[](const std::string &r, const std::string &) {
          for (unsigned i = 0; i + 1 < kJournalNameMax; i++) Write(r, "fill\\n" + std::to_string(i) + ".txt", "x");
          Move(r, "sub\\d1", "sub\\d2");
          Folder(r, "sub\\d1");
          Write(r, "sub\\d1\\a.txt", "other");
      },
      [](const std::string &r, const std::string &) { Append(r, "sub\\d2\\a.txt"); },
      [](const std::string &r, const std::string &) { Append(r, "fill\\f3.txt"); }}, true},
    // Moved in and its time set at once: one name is both arrived and changed, and it must still be walked.
    {"FolderMovedInWithItsTimeSetInTheSameBurst",
     [](const std::string &r, const std::string &o) { Filler(r); Folder(o, "m"); Write(o, "m\\a.txt"); Write(o, "m\\b.txt"); },
     {[](const std::string &r, const std::string &o) {
          ASSERT_TRUE(MoveFileA((o + "\\m").c_str(), (r + "\\m").c_str()));
          HANDLE folder = CreateFileA((r + "\\m").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
          ASSERT_NE(INVALID_HANDLE_VALUE, folder);
          FILETIME time = {0x12345678, 0x01D00000};
          EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &time));
          CloseHandle(folder);
      }}, false},
    // The lookup cannot open the file to read its link count (a sharing violation, say): it may have other
    // names, so the rescan walks the whole tree and finds the change under the second name too.
    {"HardLinkWhoseLookupCannotBeOpened",
     [](const std::string &r, const std::string &) {
         Filler(r); Folder(r, "s"); Write(r, "a.txt");
         ASSERT_TRUE(LinuxHardLink(r + "\\a.txt", r + "\\s\\b.txt"));
     },
     {[](const std::string &r, const std::string &) {
          HostFailEveryCall(kHookCreateFileA, ERROR_SHARING_VIOLATION);  // lifted by the fixture's end
          Append(r, "a.txt");
      }}, false},
    {"HardLinkWrittenThroughOneName",
     [](const std::string &r, const std::string &) {
         Filler(r); Folder(r, "s"); Write(r, "a.txt");
         ASSERT_TRUE(LinuxHardLink(r + "\\a.txt", r + "\\s\\b.txt"));
     },
     {[](const std::string &r, const std::string &) { Append(r, "a.txt"); }}, false},
    {"TrailingDotFromTheLinuxSide",
     [](const std::string &r, const std::string &) { Filler(r); },
     {[](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxWriteFile(r + "\\tail.", "a")); },
      [](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxAppendFile(r + "\\tail.", "b")); }}, false},
    {"TrailingBlankFromTheLinuxSide",
     [](const std::string &r, const std::string &) { Filler(r); Write(r, "sp"); },
     {[](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxWriteFile(r + "\\sp ", "a")); },
      [](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxAppendFile(r + "\\sp ", "b")); }}, false},
    {"CaseTwinFile",
     [](const std::string &r, const std::string &) { Filler(r); Write(r, "a.txt"); },
     {[](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxWriteFile(r + "\\A.TXT", "twin")); },
      [](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxAppendFile(r + "\\a.txt", "b")); }}, false},
    // Both twins named in one batch: the new one and a write to the stored one.
    {"CaseTwinsInOneBatch",
     [](const std::string &r, const std::string &) { Filler(r); Write(r, "a.txt"); },
     {[](const std::string &r, const std::string &) {
         ASSERT_TRUE(LinuxWriteFile(r + "\\A.TXT", "twin"));
         ASSERT_TRUE(LinuxAppendFile(r + "\\a.txt", "b"));
     }}, false},
    {"CaseTwinFolder",
     [](const std::string &r, const std::string &) { Filler(r); Folder(r, "dd"); Write(r, "dd\\x.txt"); },
     {[](const std::string &r, const std::string &) {
          ASSERT_TRUE(LinuxMakeDirectory(r + "\\DD"));
          ASSERT_TRUE(LinuxWriteFile(r + "\\DD\\x.txt", "twin"));
      },
      [](const std::string &r, const std::string &) { ASSERT_TRUE(LinuxAppendFile(r + "\\DD\\x.txt", "b")); }}, false},
    {"NameThatMayBeAShortAlias",
     [](const std::string &r, const std::string &) { Filler(r); },
     {[](const std::string &r, const std::string &) { Write(r, "report~1.txt"); },
      [](const std::string &r, const std::string &) { Append(r, "report~1.txt"); }}, false},
    // Saved as editors save: the new text written beside, the old file renamed away and deleted. A file
    // renamed is no folder, so later writes to it are still looked up.
    {"FileSavedByRenamesIsLookedUpLater",
     [](const std::string &r, const std::string &) { Filler(r); Write(r, "doc.txt", "v1"); },
     {[](const std::string &r, const std::string &) {
          Write(r, "doc.tmp", "v2");
          Move(r, "doc.txt", "doc.bak");
          Move(r, "doc.tmp", "doc.txt");
          ASSERT_TRUE(DeleteFileA((r + "\\doc.bak").c_str()));
      },
      [](const std::string &r, const std::string &) { Append(r, "doc.txt"); }}, true},
    // The last record of a read may be 14 bytes: its header and a one-character name.
    {"OneCharacterNameIsLookedUp",
     [](const std::string &r, const std::string &) { Filler(r); },
     {[](const std::string &r, const std::string &) { Write(r, "x"); }}, true},
    // A folder link has a journal of its own: a change behind it alone is reported, and looked up.
    {"ChangeBehindAFolderLinkIsLookedUpWithoutTheWholeTree",
     [](const std::string &r, const std::string &o) {
         Filler(r);
         Folder(r, "more");
         for (int i = 0; i < 40; i++) Write(r, "more\\m" + std::to_string(i) + ".txt", "x");
         Folder(o, "target");
         Write(o, "target\\t.txt");
         ASSERT_TRUE(LinuxFolderLink(o + "\\target", r + "\\link"));
     },
     {[](const std::string &r, const std::string &o) { Append(o, "target\\t.txt"); Write(r, "beside.txt"); },
      [](const std::string &, const std::string &o) { Write(o, "target\\new.txt"); },
      [](const std::string &, const std::string &o) { Append(o, "target\\t.txt"); }}, true},
    // A link made to lead elsewhere: from then on, what changes where it leads now is reported.
    {"FolderLinkMadeToLeadElsewhere",
     [](const std::string &r, const std::string &o) {
         Filler(r);
         Folder(o, "first");
         Write(o, "first\\a.txt");
         Folder(o, "second");
         Write(o, "second\\b.txt");
         ASSERT_TRUE(LinuxFolderLink(o + "\\first", r + "\\link"));
     },
     {[](const std::string &r, const std::string &o) {
          ASSERT_TRUE(LinuxFolderLink(o + "\\second", r + "\\next"));
          ASSERT_TRUE(LinuxRename(r + "\\next", r + "\\link"));
      },
      [](const std::string &, const std::string &o) { Append(o, "second\\b.txt"); },
      [](const std::string &, const std::string &o) { Write(o, "second\\c.txt"); }}, true},
    // A link to a folder of the tree itself: a change there shows at two paths, both reported.
    {"FolderLinkToAFolderOfTheTree",
     [](const std::string &r, const std::string &) {
         Filler(r);
         Folder(r, "real");
         Write(r, "real\\a.txt");
         ASSERT_TRUE(LinuxFolderLink(r + "\\real", r + "\\link"));
     },
     {[](const std::string &r, const std::string &) { Append(r, "real\\a.txt"); },
      [](const std::string &r, const std::string &) { Write(r, "link\\b.txt"); }}, true},
    // A link behind a link: the outer link's journal would not see behind the inner one, so the outer is walked.
    {"ChangeBehindALinkInsideALinkIsFound",
     [](const std::string &r, const std::string &o) {
         Filler(r);
         Folder(o, "outer");
         Folder(o, "inner");
         Write(o, "inner\\i.txt");
         ASSERT_TRUE(LinuxFolderLink(o + "\\inner", o + "\\outer\\in"));
         ASSERT_TRUE(LinuxFolderLink(o + "\\outer", r + "\\link"));
     },
     {[](const std::string &r, const std::string &o) { Append(o, "inner\\i.txt"); Write(r, "beside.txt"); },
      [](const std::string &r, const std::string &o) { Write(o, "outer\\o.txt"); Write(r, "fill\\again.txt"); }}, false},
};

class JournalCases : public MonitorTest, public ::testing::WithParamInterface<JournalCase> {
protected:
    std::string outside;
    void SetUp() override {
        MonitorTest::SetUp();
        outside = MakeScratchDirectory();
    }
    void TearDown() override {
        MonitorTest::TearDown();
        LinuxRemoveTree(dir);  // names Wine could not remove, and links it would follow
        LinuxRemoveTree(outside);
    }
};

TEST_P(JournalCases, ReportWhatAWholeTreeRescanReports) {
    const JournalCase &c = GetParam();
    c.setup(dir, outside);
    if (HasFatalFailure()) return;
    Verifier verifier;
    verifier.Watch(dir, 1);
    for (size_t i = 0; i < c.steps.size(); i++) {
        c.steps[i](dir, outside);
        if (HasFatalFailure()) return;
        StepResult r = verifier.Step();
        EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << "step " << i << ": " << r.firstProblem;
        EXPECT_GT(r.reports, 0) << "step " << i << " changes a file the watch admits";
        if (c.partialLast && i + 1 == c.steps.size()) EXPECT_EQ(1, r.partial) << "looked up, not walked whole";
    }
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(Contradictions, JournalCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JournalCase> &info) { return std::string(info.param.name); });

// ---- Journals and notifications that fail ----

using JournalFaults = MonitorTest;

DWORD Since(DWORD start) { return GetTickCount() - start; }

// Every read of the journal is accepted and ends at once with an error, as a read on a deleted folder does.
// The journal is closed for good, the notification takes over, and waits end as they should.
TEST_F(JournalFaults, ReadThatFailsAtOnceClosesTheJournalForGood) {
    Filler(dir);
    HostFailJournalReadsAtOnce(ERROR_ACCESS_DENIED);
    EXPECT_OPENED(Open(dir, 1));
    HostResetCounters();
    DWORD start = GetTickCount();
    EXPECT_EQ("", NextPath(2000));
    EXPECT_LT(Since(start), 2000u + 100u + 1500u) << "within the time-out, one settle pause and one rescan";
    EXPECT_GE(Since(start), 1900u);
    EXPECT_LT(HostCalls(kHookMsgWaitForMultipleObjects), 50) << "the failing journal must not spin the wait";
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->journal);
    EXPECT_EQ(0, HostFileHandlesOpen()) << "its directory handle is closed";

    std::string path = In("fill\\f3.txt");
    WriteTextFile(path, "changed");
    start = GetTickCount();
    EXPECT_EQ(path, NextPath(-1)) << "the notification still reports changes";
    EXPECT_LT(Since(start), 3000u);
    EXPECT_EQ(1, Close().value.integer);
}

// After the journal lost records, among which a folder may have been renamed, a file made before the loss that
// a record names while it stands just as stored (its attributes set) is still looked up: only a file made
// since can be a namesake's at a renamed folder's old path, and a file written in place (a log, say) must not
// make every look read the whole tree.
TEST_F(JournalFaults, FileMadeBeforeALostRenameIsStillLookedUp) {
    Filler(dir);
    const std::string path = In("fill\\f3.txt");
    const unsigned long long july2025 = 0x01DC000000000000ull;  // Wine's creation time follows the write time
    ASSERT_TRUE(SetFileTimes(path, july2025, july2025));
    HostSetJournalBufferLimit(16);  // smaller than any record: every read overflows
    Verifier verifier;
    verifier.Watch(dir, 1);
    Write(dir, "fill\\new.txt");
    StepResult r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->journal);
    EXPECT_NE(0u, DllInstance()->dirs[0]->journal->renameLostAfter) << "a rename may have been lost";
    HostClearFaults();
    Write(dir, "fill\\newer.txt");  // overflows the read begun under the limit
    r = verifier.Step();
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    r = verifier.Step();
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(0, r.differences + r.lost + r.duplicated) << r.firstProblem;
    EXPECT_EQ(0, r.reports);
    EXPECT_EQ(1, r.partial) << "the attribute change is looked up";
    EXPECT_EQ(0, r.full);
    EXPECT_EQ(1, Close().value.integer);
}

// Writes a file every 20 ms for as long as it runs: a notification opened meanwhile signals at once.
DWORD WINAPI KeepWriting(void *folder) {
    const std::string &root = *static_cast<const std::string *>(folder);
    for (int i = 0; i < 50; i++) {
        WriteTextFile(root + "\\busy" + std::to_string(i % 5) + ".txt", std::to_string(i));
        Sleep(20);
    }
    return 0;
}

// The notification cannot be re-armed, ever, and each new one signals again at once: the directory is
// polled for the rest of the call instead of spinning, and its changes are still reported.
TEST_F(JournalFaults, NotificationThatStaysSignalledEndsInPolling) {
    HostFailCall(kHookCreateFileA, 1, ERROR_NOT_SUPPORTED);  // no journal: the notification is all there is
    EXPECT_OPENED(Open(dir, 0));
    HostFailEveryCall(kHookFindNextChangeNotification, ERROR_INVALID_HANDLE);
    HostResetCounters();
    HANDLE writer = CreateThread(nullptr, 0, KeepWriting, &dir, 0, nullptr);
    DWORD start = GetTickCount();
    std::string first = NextPath(2000);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    EXPECT_TRUE(StartsWithNoCase(first, In("busy"))) << first;
    EXPECT_LT(Since(start), 2000u + 100u + 1500u);
    EXPECT_EQ(1, HostCalls(kHookFindFirstChangeNotificationA)) << "one replacement, then polling";
    EXPECT_LT(HostCalls(kHookMsgWaitForMultipleObjects), 200) << "the signalled handle must not spin the wait";
    for (const std::string &path : AllPaths(3000, 1500)) EXPECT_TRUE(StartsWithNoCase(path, In("busy"))) << path;
    std::string problem;
    EXPECT_EQ(0, CountDifferences(CopyList(DllInstance()->dirs[0]->snapshot), WalkTree(WatchedTree{dir + "\\", 0, "", ""}), &problem))
        << problem;
    EXPECT_EQ(1, Close().value.integer);
}

// ---- A watched folder that goes away ----

class RootGone : public MonitorTest, public ::testing::WithParamInterface<bool> {};

// The folder is removed and made again, with other files in it: from inside Wine, or from the Linux side,
// where nothing signals at all. The new folder's files are reported as new, and later changes too.
TEST_P(RootGone, NewFolderAtTheWatchedPathIsWatched) {
    bool linuxSide = GetParam();
    std::string root = In("w");
    ASSERT_TRUE(MakeDirectory(root));
    ASSERT_TRUE(MakeDirectory(root + "\\sub"));
    WriteTextFile(root + "\\old.txt", "old");
    EXPECT_OPENED(Open(root, 1));
    EXPECT_EQ("", NextPath(0));
    if (linuxSide) {
        // Made beside it first and renamed into its place, as tools that replace a folder do: the new
        // folder cannot take over the old one's file number.
        ASSERT_TRUE(LinuxMakeDirectory(root + ".new"));
        ASSERT_TRUE(LinuxWriteFile(root + ".new\\new.txt", "new"));
        ASSERT_TRUE(LinuxRemoveTree(root));
        ASSERT_TRUE(LinuxRename(root + ".new", root));
    } else {
        // Removed from inside Wine, the folder lasts until its last handle closes, as on Windows: then
        // it is still the watched one when it is made again.
        RemoveTree(root);
        EXPECT_EQ("", NextPath(1500)) << "removing files reports nothing";
        MakeDirectory(root);
        ASSERT_TRUE(WriteTextFile(root + "\\new.txt", "new"));
    }
    DWORD start = GetTickCount();
    EXPECT_EQ(root + "\\new.txt", NextPath(6000));
    EXPECT_LT(Since(start), 6000u);
    EXPECT_EQ("", NextPath(500)) << "nothing else: the old file is gone";
    const MonitoredDir *watched = DllInstance()->dirs[0];
    EXPECT_NE(nullptr, watched->journal) << "the new folder has a journal again";

    ASSERT_TRUE(MakeDirectory(root + "\\later"));
    WriteTextFile(root + "\\later\\x.txt", "x");
    EXPECT_EQ(root + "\\later\\x.txt", NextPath(5000));
    EXPECT_EQ(1, Close().value.integer);
    EXPECT_EQ(0, HostFileHandlesOpen());
    EXPECT_EQ(0, HostNotifyHandlesOpen());
}

// While the folder is missing, its handles are closed, those of the journals of the folders behind its links
// too, and the end of the instance frees everything. Only the Linux side can take the folder away while the
// DLL holds it open.
TEST_F(JournalFaults, MissingFolderIsPolledAndFreedByTheInstanceEnd) {
    std::string root = In("w"), outside = MakeScratchDirectory();
    ASSERT_TRUE(MakeDirectory(root));
    ASSERT_TRUE(LinuxFolderLink(outside, root + "\\link"));
    EXPECT_OPENED(Open(root, 1));
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->linkJournals) << "the link has a journal of its own";
    ASSERT_TRUE(LinuxRemoveTree(root));
    EXPECT_EQ("", NextPath(2500));
    EXPECT_EQ(1, DllInstance()->dirs[0]->rootGone);
    EXPECT_EQ(0, HostNotifyHandlesOpen());
    EXPECT_EQ(0, HostFileHandlesOpen());
    EXPECT_OPENED(Open(dir, 0));  // the fixture's own end frees this instance with the missing folder in it
    RemoveTree(outside);
}

INSTANTIATE_TEST_SUITE_P(Sides, RootGone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Linux" : "Wine"; });

// ---- Idle walks that check each tree ----

using Reconcile = MonitorTest;

const uint32_t kPastTheInterval = 61000;  // the DLL's clock moved past the minute between idle walks

// A write through a file's second name outside the tree signals nothing in the tree: the idle walk finds
// it, reports it, and the journal that missed it is not used again; the notification goes on reporting.
TEST_F(Reconcile, ChangeTheJournalNeverReportedIsFoundAndTheJournalIsDropped) {
    Filler(dir);
    std::string outside = dir + "_outside";
    ASSERT_TRUE(MakeDirectory(outside));
    std::string path = In("fill\\f8.txt");
    ASSERT_TRUE(LinuxHardLink(path, outside + "\\f8.txt"));
    EXPECT_OPENED(Open(dir, 1));
    Sleep(20);  // a last-write time that differs from the file's
    ASSERT_TRUE(LinuxAppendFile(outside + "\\f8.txt", "more"));
    EXPECT_EQ("", NextPath(1000)) << "the change was not signalled";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal);

    HostSetTickOffset(kPastTheInterval);
    EXPECT_EQ(path, NextPath(3000));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->journal) << "a journal that missed a change is closed";
    EXPECT_EQ(1, DllInstance()->dirs[0]->journalMissed);

    WriteTextFile(In("after.txt"), "a");
    EXPECT_EQ(In("after.txt"), NextPath(3000)) << "whole-tree rescans go on";
    EXPECT_EQ("", NextPath(500));
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
}

const int kFolders = 20;

// The folders d0 to d19 of the root, each holding f.txt.
void MakeFolders(const std::string &root) {
    for (int d = 0; d < kFolders; d++) {
        MakeDirectory(root + "\\d" + std::to_string(d));
        WriteTextFile(root + "\\d" + std::to_string(d) + "\\f.txt", "f");
    }
}

void SlowSearch() { Sleep(40); }

// Makes the idle walk of the twenty folders due, each search of it slowed, and waits 100 ms: whether the walk
// stopped part-way.
bool IdleWalkStoppedPartWay() {
    HostSetTickOffset(kPastTheInterval);
    for (int i = 1; i <= 4 * kFolders; i++) HostRunBefore(kHookFindFirstFile, i, SlowSearch);
    HostResult r = HostCall("kovrawait", {100});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.value.text);
    return DllInstance()->dirs[0]->idleWalk != nullptr;
}

// A script that waits in short slices still gets its tree checked: the idle walk stops at each call's
// deadline and goes on from the folder where it stopped at the next call, so a change nothing signalled
// (a write through a name outside the tree) is found after a few slices, not a minute later.
TEST_F(Reconcile, IdleWalkGoesOnAcrossShortWaits) {
    MakeFolders(dir);
    std::string outside = dir + "_outside";
    ASSERT_TRUE(MakeDirectory(outside));
    ASSERT_TRUE(LinuxHardLink(In("d7\\f.txt"), outside + "\\f.txt"));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    Sleep(20);
    ASSERT_TRUE(LinuxAppendFile(outside + "\\f.txt", "more"));
    HostSetTickOffset(kPastTheInterval);
    for (int i = 1; i <= 3 * kFolders; i++) HostRunBefore(kHookFindFirstFile, i, SlowSearch);  // a walk takes 800 ms
    int slices = 0;
    std::string found;
    while (found.empty() && slices < 60) {
        found = NextPath(100);
        slices++;
    }
    EXPECT_EQ(In("d7\\f.txt"), found);
    EXPECT_GE(slices, 3) << "the walk took several slices";
    EXPECT_EQ(1, Close().value.integer);
    RemoveTree(outside);
}

// A tree whose names order around the backslash of a folder's path (a file and a folder of one name, names
// with a blank, a dot or an underscore after a folder's name), with nested folders, a non-ASCII name that
// orders after every ASCII one, and two folders whose names differ only in case (made from the Linux side).
void MakeTreeOfAwkwardOrder(const std::string &root) {
    for (const char *folder : {"a", "a b", "a_c", "Z", "Z\\deep", "Z\\deep\\er", "\xE9"}) Folder(root, folder);
    for (const char *file : {"a.txt", "a\\x.txt", "a b\\y.txt", "a_c\\z.txt", "ab.txt", "Z\\deep\\er\\w.txt",
                             "Z\\deep\\v.txt", "\xE9\\v.txt", "0.txt"})
        Write(root, file, "f");
    ASSERT_TRUE(LinuxMakeDirectory(root + "\\T"));
    ASSERT_TRUE(LinuxMakeDirectory(root + "\\t"));
    for (const char *file : {"T\\s.txt", "t\\s.txt", "T\\r.txt", "t\\r.txt"}) {
        ASSERT_TRUE(LinuxWriteFile(root + "\\" + file, "f"));
        Sleep(2);  // each of another last-write time, so that pairing one twin with the other shows
    }
}

// The DLL's stored entry of the exact name, or null.
SnapshotEntry *StoredEntry(const char *name) {
    for (SnapshotEntry *entry = DllInstance()->dirs[0]->snapshot; entry; entry = entry->next)
        if (EntryHasName(entry, name)) return entry;
    return nullptr;
}

// Stores the entry's times a second earlier, as if a write had gone unreported. Both move, so that the state
// packs into the bytes it had.
void StoreSecondEarlier(SnapshotEntry *entry) {
    FileState state = EntryState(entry);
    state.creationTime -= 10000000;
    state.lastWriteTime -= 10000000;
    PackEntryState(entry, StoredLength(entry), state);
}

class IdleWalkOrder : public MonitorTest, public ::testing::WithParamInterface<const char *> {};

// The idle walk compares the disk with the stored snapshot folder by folder, in the snapshot's order. With
// one stored last-write time made a second earlier (as if a write had gone unreported), it finds that file wherever it lies in the
// order, reports it, and drops the journal that missed it; with nothing wrong, it finds nothing and keeps
// the journal (a walk that met names out of order would see differences that are not there).
TEST_P(IdleWalkOrder, FindsWhatDiffersAndNothingElse) {
    MakeTreeOfAwkwardOrder(dir);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->journal);
    std::string wrong = GetParam();
    if (!wrong.empty()) {
        SnapshotEntry *entry = StoredEntry(wrong.c_str());
        ASSERT_NE(nullptr, entry) << wrong;
        StoreSecondEarlier(entry);
    }
    HostSetTickOffset(kPastTheInterval);
    EXPECT_EQ(wrong.empty() ? "" : In(wrong), NextPath(3000));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_EQ(wrong.empty() ? 0 : 1, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ("", NextPath(300));
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(Reconcile, IdleWalkOrder,
                         ::testing::Values("", "a.txt", "a\\x.txt", "a b\\y.txt", "a_c\\z.txt", "ab.txt",
                                           "Z\\deep\\er\\w.txt", "Z\\deep\\v.txt", "\xE9\\v.txt", "0.txt"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param[0] ? info.param : "Nothing";
                             std::string id;
                             for (char c : name) id += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return id + "_" + std::to_string(info.index);
                         });

// What the stored snapshot's entries take on the heap, as the DLL asks for them.
size_t StoredBytes() {
    size_t bytes = 0;
    for (const SnapshotEntry *entry = DllInstance()->dirs[0]->snapshot; entry; entry = entry->next)
        bytes += EntryBytes(StoredLength(entry), EntryState(entry));
    return bytes;
}

// Trees for the idle walk's peak: folders of files, each folder given with how many files it holds.
struct FolderShape {
    const char *label;
    std::vector<std::pair<std::string, int>> folders;
};

std::vector<std::pair<std::string, int>> ThirtyFoldersOfSixty() {
    std::vector<std::pair<std::string, int>> folders;
    for (int d = 0; d < 30; d++) folders.push_back({"d" + std::to_string(d), 60});
    return folders;
}

void PrintTo(const FolderShape &shape, std::ostream *out) { *out << shape.label; }

class IdleWalkPeak : public MonitorTest, public ::testing::WithParamInterface<FolderShape> {};

// An idle walk holds the folders on its way down, not a second list of the tree, nor of a folder that has
// not changed: in thirty folders of sixty files, and with three thousand files in one folder (the root, or
// one below it), its peak stays within a tenth of the stored snapshot's bytes.
TEST_P(IdleWalkPeak, StaysWithinATenthOfTheStoredSnapshot) {
    int folders = 1;  // the root
    for (const auto &folder : GetParam().folders) {
        std::string prefix = folder.first.empty() ? "" : folder.first + "\\";
        if (!folder.first.empty()) folders += MakeDirectory(In(folder.first)) ? 1 : 0;
        for (int f = 0; f < folder.second; f++) WriteTextFile(In(prefix + "file" + std::to_string(f) + ".txt"), "f");
    }
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    size_t stored = StoredBytes();
    size_t before = HostBytesOutstanding();
    HostResetPeakBytes();
    HostResetCounters();
    HostSetTickOffset(kPastTheInterval);
    EXPECT_EQ("", NextPath(3000));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_GE(HostCalls(kHookFindFirstFile), folders) << "it listed the root and every folder";
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    size_t peak = HostPeakBytes();
    EXPECT_LE(peak - before, stored / 10) << "peak " << peak << ", before " << before << ", stored " << stored;
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(Reconcile, IdleWalkPeak,
                         ::testing::Values(FolderShape{"ThirtyFoldersOfSixtyFiles", ThirtyFoldersOfSixty()},
                                           FolderShape{"ThreeThousandInTheRoot", {{"", 3000}}},
                                           FolderShape{"ThreeThousandInAFolder", {{"", 2}, {"big", 3000}}}),
                         [](const ::testing::TestParamInfo<FolderShape> &info) { return info.param.label; });

// A rescan of the whole tree that changes the stored snapshot while an idle walk is under way starts that
// walk anew: the walk must not compare what it listed before (here the root's file, which it compares last)
// with what the rescan stored, or it would take the journal for one that missed a change.
TEST_F(Reconcile, WholeRescanDuringAnIdleWalkStartsTheWalkAnew) {
    MakeFolders(dir);
    WriteTextFile(In("a.txt"), "a");
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_TRUE(IdleWalkStoppedPartWay());
    // Two names in a tree of some forty entries cost more to look up than a walk: the rescan walks it whole.
    AppendTextFile(In("a.txt"), "more");
    WriteTextFile(In("new.txt"), "n");
    EXPECT_EQ((std::vector<std::string>{In("new.txt"), In("a.txt")}), AllPaths(3000, 800));
    for (int slices = 0; DllInstance()->dirs[0]->idleWalk && slices < 100; slices++) EXPECT_EQ("", NextPath(100));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal);
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

const int kListedFiles = 5000;  // a folder whose listing looks for messages a few times
int g_listingCallsAtMessage;   // FindNextFile calls of the walk when the posted message was dispatched
bool g_closeDuringListing;     // the window procedure closes every directory
bool g_nestedWaitReturned;
void PostDuringListing() { PostMessageA(HostWindow(), WM_APP + 9, 0, 0); }
void HandleMessageDuringListing(UINT message) {
    if (message != WM_APP + 9) return;
    g_listingCallsAtMessage = HostCalls(kHookFindNextFile);
    if (g_closeDuringListing) {
        HostCall("kovraclose");
        return;
    }
    g_nestedWaitReturned = HostCall("kovrawait", {0}).status == 0;  // it must not go on with the walk
}

// A folder of thousands of files: the idle walk's listing of it dispatches the thread's messages as it goes,
// not only once it is done. A wait called by the window procedure meanwhile leaves the walk alone, and the
// walk, run to its end, finds nothing different and keeps the journal.
TEST_F(Reconcile, ListingAFolderOfThousandsDispatchesMessages) {
    std::vector<std::string> names;
    for (int i = 0; i < kListedFiles; i++) names.push_back("f" + std::to_string(i) + ".txt");
    ASSERT_EQ(kListedFiles, LinuxWriteFiles(dir, names, "x"));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    g_listingCallsAtMessage = 0;
    g_closeDuringListing = false;
    g_nestedWaitReturned = false;
    HostSetMessageHandler(HandleMessageDuringListing);
    HostResetCounters();
    HostSetTickOffset(kPastTheInterval);
    HostRunBefore(kHookFindNextFile, 1000, PostDuringListing);
    for (int slices = 0; slices < 100 && (slices == 0 || DllInstance()->dirs[0]->idleWalk); slices++)
        EXPECT_EQ("", NextPath(200));
    HostSetMessageHandler(nullptr);
    EXPECT_GT(g_listingCallsAtMessage, 1000) << "the message was dispatched";
    EXPECT_LT(g_listingCallsAtMessage, kListedFiles) << "while the folder was being listed";
    EXPECT_TRUE(g_nestedWaitReturned);
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal);
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

// A window procedure that closes every directory while the idle walk lists a folder of thousands: the wait
// returns with nothing, and no block or search of the listing is left behind.
TEST_F(Reconcile, DirectoryClosedWhileItsFolderIsListedLeavesNothing) {
    std::vector<std::string> names;
    for (int i = 0; i < kListedFiles; i++) names.push_back("f" + std::to_string(i) + ".txt");
    ASSERT_EQ(kListedFiles, LinuxWriteFiles(dir, names, "x"));
    int blocksBefore = HostBlocksOutstanding();
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    g_listingCallsAtMessage = 0;
    g_closeDuringListing = true;
    HostSetMessageHandler(HandleMessageDuringListing);
    HostResetCounters();
    HostSetTickOffset(kPastTheInterval);
    HostRunBefore(kHookFindNextFile, 1000, PostDuringListing);
    HostResult r = Wait(1000);
    HostSetMessageHandler(nullptr);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kHostTypeString, r.value.type);
    EXPECT_EQ("", r.value.text);
    EXPECT_LT(g_listingCallsAtMessage, kListedFiles) << "closed while the folder was being listed";
    EXPECT_EQ(0, DllInstance()->dirCount);
    EXPECT_EQ(0, HostSearchHandlesOpen());
    EXPECT_EQ(blocksBefore, HostBlocksOutstanding());
    EXPECT_OPENED(Open(dir, 1));
    ASSERT_TRUE(WriteTextFile(In("after.txt"), "a"));
    EXPECT_EQ(In("after.txt"), NextPath(3000));
    EXPECT_EQ(1, Close().value.integer);
}

unsigned long long AsNumber(const FILETIME &time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A look by names during an idle walk changes a stored entry but not its last-write time (here the size,
// the time set back): nothing is reported, and the root's file, listed by the walk before the look and
// compared last, is not taken for a change the journal missed.
TEST_F(Reconcile, LookThatChangesAStoredEntryDuringAnIdleWalkKeepsTheJournal) {
    MakeFolders(dir);
    WriteTextFile(In("a.txt"), "a");
    WIN32_FILE_ATTRIBUTE_DATA before;
    ASSERT_TRUE(GetFileAttributesExA(In("a.txt").c_str(), GetFileExInfoStandard, &before));
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_TRUE(IdleWalkStoppedPartWay());
    HostResetCounters();
    ASSERT_TRUE(SetFileSizeTo(In("a.txt"), 100));
    ASSERT_TRUE(SetFileTimes(In("a.txt"), AsNumber(before.ftCreationTime), AsNumber(before.ftLastWriteTime)));
    EXPECT_EQ(std::vector<std::string>{}, AllPaths(3000, 800)) << "the last-write time is the same";
    EXPECT_GT(HostCalls(kHookFindFirstFile), 0);
    for (int slices = 0; DllInstance()->dirs[0]->idleWalk && slices < 100; slices++) EXPECT_EQ("", NextPath(100));
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal);
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

std::string g_lateFile;
void WriteLateFile() { WriteTextFile(g_lateFile, "late"); }

// A change made while the idle walk runs, in the last folder just before the walk lists it, is in the
// walk but not yet in the stored snapshot, and its record is on its way: it is reported once, and the
// journal stays in use.
TEST_F(Reconcile, ChangeWhoseRecordIsOnItsWayKeepsTheJournal) {
    MakeFolders(dir);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    g_lateFile = In("d0\\late.txt");  // the walk goes in descending name order: d9, d8, ..., d10, d1, d0
    HostSetTickOffset(kPastTheInterval);
    HostRunBefore(kHookFindFirstFile, 1 + kFolders, WriteLateFile);  // the root's search, then each folder's
    EXPECT_EQ(g_lateFile, NextPath(3000));
    EXPECT_EQ("", NextPath(1000)) << "reported once";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal) << "the journal reported it";
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

// What is removed without a record: files, then folders, each made before the open, removed in this order,
// the host leaving every record that names one of them out.
struct UnreportedRemoval {
    const char *label;
    std::vector<const char *> files;
    std::vector<const char *> folders;
};

void PrintTo(const UnreportedRemoval &gone, std::ostream *out) { *out << gone.label; }

class RemovalWithoutARecord : public MonitorTest, public ::testing::WithParamInterface<UnreportedRemoval> {};

// A removal the system never reported: the idle walk finds what is gone, and drops the journal that missed
// it. Where it lies matters to the walk: the root's file that orders after every other; a file in a folder
// that stays; a folder gone with its file, between two folders still there, last in the tree, and last in
// a folder that stays (the folders around it have not changed, and their files are not held by the walk).
TEST_P(RemovalWithoutARecord, IsFoundByTheIdleWalkAndTheJournalIsDropped) {
    const UnreportedRemoval &gone = GetParam();
    Filler(dir);  // enough files that two names are looked up, not read by a walk
    for (const char *folder : {"sub", "sub\\deeper", "gone", "_gone", "sub\\_gone"}) Folder(dir, folder);
    for (const char *name : {"a.txt", "b.txt", "c.txt", "sub\\a.txt", "sub\\b.txt", "sub\\deeper\\a.txt", "gone\\a.txt",
                             "_gone\\a.txt", "sub\\_gone\\a.txt"})
        Write(dir, name, "x");
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    for (const char *name : gone.files) HostDropJournalRecords(name, 0);
    for (const char *name : gone.folders) HostDropJournalRecords(name, 0);
    // Writes before and after the removal, so that no read is left with only what the host leaves out.
    ASSERT_TRUE(AppendTextFile(In("c.txt"), "more"));
    for (const char *name : gone.files) ASSERT_TRUE(DeleteFileA(In(name).c_str())) << name;
    for (const char *name : gone.folders) ASSERT_TRUE(RemoveDirectoryA(In(name).c_str())) << name;
    ASSERT_TRUE(AppendTextFile(In("b.txt"), "more"));
    Sleep(300);
    EXPECT_EQ((std::vector<std::string>{In("c.txt"), In("b.txt")}), AllPaths(3000, 800));
    HostClearFaults();
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->journal) << "the journal was trusted so far";
    HostSetTickOffset(kPastTheInterval);
    EXPECT_EQ("", NextPath(1000)) << "a file gone is not reported";
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->idleWalk) << "the walk ended";
    EXPECT_EQ(1, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(nullptr, DllInstance()->dirs[0]->journal);
    for (const char *name : gone.files) EXPECT_EQ(nullptr, StoredEntry(name)) << name << " is no longer stored";
    EXPECT_NE(nullptr, StoredEntry("sub\\deeper\\a.txt"));
    EXPECT_EQ(1, Close().value.integer);
}

INSTANTIATE_TEST_SUITE_P(Reconcile, RemovalWithoutARecord,
                         ::testing::Values(UnreportedRemoval{"RootFileLast", {"a.txt"}, {}},
                                           UnreportedRemoval{"FileInAFolderThatStays", {"sub\\b.txt"}, {}},
                                           UnreportedRemoval{"FolderBetweenFolders", {"gone\\a.txt"}, {"gone"}},
                                           UnreportedRemoval{"FolderLastInTheTree", {"_gone\\a.txt"}, {"_gone"}},
                                           UnreportedRemoval{"FolderLastInAFolder", {"sub\\_gone\\a.txt"},
                                                             {"sub\\_gone"}}),
                         [](const ::testing::TestParamInfo<UnreportedRemoval> &info) { return info.param.label; });

std::string g_lastFolderPattern;  // the search of the idle walk's last folder
int g_pollsAtTheListing;          // the DLL's polls when that folder was seen listed; -1 before
bool g_writtenAfterTheListing;
// Before an allocation of the DLL: once the walk has listed its last folder and polled for signals after it,
// writes the late file, so that its record comes while the walk compares and judges what it found.
void WriteLateFileAfterTheLastPoll() {
    if (g_writtenAfterTheListing) return;
    int polls = HostCalls(kHookMsgWaitForMultipleObjects);
    if (g_pollsAtTheListing < 0) {
        for (const std::string &p : HostSearchPatterns())
            if (p == g_lastFolderPattern) g_pollsAtTheListing = polls;
        return;
    }
    if (polls == g_pollsAtTheListing) return;
    WriteTextFile(g_lateFile, "late");
    g_writtenAfterTheListing = true;
}

// The idle walk finds a stored last-write time wrong, and meanwhile, after its last poll for signals, a change
// comes whose record the journal's buffer cannot hold: the journal has said it lost names, so what it lacks is
// no sign of a miss. The rescan that follows reports both files, and the journal is kept.
TEST_F(Reconcile, DifferenceFoundWhileTheJournalAdmitsLosingNamesKeepsTheJournal) {
    MakeFolders(dir);
    EXPECT_OPENED(Open(dir, 1));
    EXPECT_EQ("", NextPath(0));
    // The read begun by KovraOpen ends whole; the ones after it have room for no record.
    HostSetJournalBufferLimit(16);
    ASSERT_TRUE(AppendTextFile(In("d3\\f.txt"), "more"));
    EXPECT_EQ(std::vector<std::string>{In("d3\\f.txt")}, AllPaths(3000, 800));
    SnapshotEntry *wrong = StoredEntry("d0\\f.txt");
    ASSERT_NE(nullptr, wrong);
    StoreSecondEarlier(wrong);
    g_lateFile = In("d0\\late.txt");
    g_lastFolderPattern = In("d0") + "\\*";  // the walk goes in descending name order: d9, ..., d10, d0
    g_pollsAtTheListing = -1;
    g_writtenAfterTheListing = false;
    HostResetCounters();
    HostSetTickOffset(kPastTheInterval);
    for (int i = 1; i <= 400; i++) HostRunBefore(kHookGlobalAlloc, i, WriteLateFileAfterTheLastPoll);
    std::vector<std::string> paths = AllPaths(3000, 1000);
    std::sort(paths.begin(), paths.end());
    EXPECT_TRUE(g_writtenAfterTheListing);
    EXPECT_EQ((std::vector<std::string>{In("d0\\f.txt"), In("d0\\late.txt")}), paths);
    HostClearFaults();
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal) << "a journal that lost names missed nothing";
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
}

HANDLE g_lateGo;       // set by the idle walk's first search
HANDLE g_lateWritten;  // set once the late file's record is on its way
std::string g_lateRealFile;
void StartTheLateRecord() {
    std::vector<std::string> tree = {"d\\", "late.txt"};
    HostSetVirtualTree("V:\\v", g_lateRealFile.substr(0, g_lateRealFile.rfind('\\')), tree);
    SetEvent(g_lateGo);
}
DWORD WINAPI WriteTheLateRecord(void *) {
    WaitForSingleObject(g_lateGo, INFINITE);
    Sleep(50);
    WriteTextFile(g_lateRealFile, "late");
    SetEvent(g_lateWritten);
    return 0;
}

// The idle walk finds a file that its journal names only 50 ms after the walk has ended: the journal gets
// the settle pause to deliver what is on its way before a difference counts as missed, so the file is
// reported once and the journal stays in use. The tree is the host's, which holds no file until the walk
// lists it (the host gives its files the time they are listed at); its notification and journal are the
// scratch folder's, where the record comes from.
TEST_F(Reconcile, RecordThatArrivesAfterTheWalkEndedKeepsTheJournal) {
    const std::string root = "V:\\v";
    HostSetVirtualTree(root, dir, {"d\\"});
    ASSERT_TRUE(MakeDirectory(In("d")));
    EXPECT_OPENED(Open(root, 1));
    EXPECT_EQ("", NextPath(0));
    ASSERT_NE(nullptr, DllInstance()->dirs[0]->journal);
    g_lateRealFile = In("late.txt");
    g_lateGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_lateWritten = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE writer = CreateThread(nullptr, 0, WriteTheLateRecord, nullptr, 0, nullptr);
    HostSetTickOffset(kPastTheInterval);
    HostResetCounters();
    HostRunBefore(kHookFindFirstFile, 1, StartTheLateRecord);  // the idle walk's search of the root
    EXPECT_EQ(root + "\\late.txt", NextPath(3000));
    SetEvent(g_lateGo);  // should the walk never have begun
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_lateWritten, 0));
    EXPECT_EQ("", NextPath(1000)) << "reported once";
    EXPECT_NE(nullptr, DllInstance()->dirs[0]->journal) << "the record came within the settle pause";
    EXPECT_EQ(0, DllInstance()->dirs[0]->journalMissed);
    EXPECT_EQ(1, Close().value.integer);
    HostClearVirtualTree();
    CloseHandle(g_lateGo);
    CloseHandle(g_lateWritten);
}

}  // namespace
