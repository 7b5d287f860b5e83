// KovraOpen and KovraClose through the shipped DLL: paths, messages, limits and memory failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/instance.h"
#include "monitor/entries.h"
#include "monitor/records.h"
#include "monitor_fixture.h"

namespace {

using OpenDirectory = MonitorTest;

// A refused open makes one callback whose message ends in the directory text exactly as the script
// passed it. A plain file counts as a missing directory, so all three cases share error 1005.
TEST_F(OpenDirectory, BadDirectoriesGiveTheirMessages) {
    WriteTextFile(In("file.txt"), "x");
    struct Case {
        std::string directory;
        const char *expected;
    } cases[] = {
        {In("missing"), "1005: Directory does not exist.. "},
        {In("missing\\deeper"), "1005: Directory does not exist.. "},
        {In("file.txt"), "1005: Directory does not exist.. "},
    };
    for (const Case &c : cases) {
        HostResult r = Open(c.directory);
        EXPECT_EQ(r.callbacks, 1);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.value.text, c.expected + c.directory);
    }
    // None of the refused opens may have added a directory, so the wait still answers as if no
    // open had been tried.
    EXPECT_EQ(Wait(0).value.text, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.");
}

TEST_F(OpenDirectory, EmptyTextIsAnErrorWithItsNumber) {
    HostResult r = Open("");
    EXPECT_EQ(r.status, -1);
    // The path functions decide whether "" resolves (then the probe fails) or not.
    const std::string number = r.value.text.substr(0, 6);
    EXPECT_TRUE(number == "1010: " || number == "1005: ") << r.value.text;
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);
}

// One system call made to fail with a chosen error, and the message the open must turn it into.
struct FaultCase {
    HostHook hook;
    DWORD error;
    std::string expectedPrefix;  // followed by the directory text, unless empty
    bool showsDirectory;
};

TEST_F(OpenDirectory, SystemFailuresGiveTheirMessages) {
    const FaultCase cases[] = {
        {kHookGetFullPathNameA, 123, "1010: An error (#123) occured looking for a directory: ", true},
        {kHookGetFullPathNameA, 206, "1010: An error (#206) occured looking for a directory: ", true},
        {kHookFindFirstFile, ERROR_ACCESS_DENIED, "1009: Access denied to... ", true},
        {kHookFindFirstFile, ERROR_PATH_NOT_FOUND, "1005: Directory does not exist.. ", true},
        {kHookFindFirstChangeNotificationA, ERROR_NOT_SUPPORTED,
         "1011: Error. Kovrant not supported for this network connection: ", true},
        {kHookFindFirstChangeNotificationA, 87, "1008: Error #87 from FindFirstChangeNotification for: ", true},
    };
    int blocksBefore = HostBlocksOutstanding();  // the instance record
    // The block count is taken once, ahead of the loop, so anything one case leaves behind also
    // shows up in the cases after it.
    for (const FaultCase &c : cases) {
        HostFailCall(c.hook, 1, c.error);
        HostResult r = Open(dir, 1, "*.txt", "*.log");
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.value.text, c.expectedPrefix + dir);
        EXPECT_EQ(HostBlocksOutstanding(), blocksBefore) << c.expectedPrefix;
        EXPECT_EQ(HostNotifyHandlesOpen(), 0) << c.expectedPrefix;
        EXPECT_EQ(HostSearchHandlesOpen(), 0) << c.expectedPrefix;
        // Faults are cleared before the next case sets its own, and before the final wait, so each
        // open meets just the failure listed for it.
        HostClearFaults();
    }
    EXPECT_EQ(Wait(0).status, -1) << "no directory was added";
}

TEST_F(OpenDirectory, ResolvedPathsUpTo260CharactersPass) {
    // Three characters for the drive, 256 for the name and one closing backslash make 260, the
    // longest that passes. Error 1005 instead of 1007 shows that the length was accepted and the
    // open went on to look for the directory. The message still shows "short", the text passed in,
    // not the resolved path.
    std::string exact = "Z:\\" + std::string(256, 'p') + "\\";  // 260 characters, does not exist
    ASSERT_EQ(exact.size(), 260u);
    HostSetFullPathResult(exact.c_str());
    EXPECT_EQ(Open("short").value.text, "1005: Directory does not exist.. short");

    // One character more, 3 + 257 + 1 = 261, is refused for its length, with a message that names
    // no directory.
    std::string tooLong = "Z:\\" + std::string(257, 'p') + "\\";
    HostSetFullPathResult(tooLong.c_str());
    HostResult r = Open("short");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value.text, "1007: Directory path longer than maximum. (Windows Maximum path is 260).");

    std::string wayTooLong(600, 'w');
    HostSetFullPathResult(wayTooLong.c_str());
    EXPECT_EQ(Open("short").value.text.substr(0, 6), "1007: ");
}

TEST_F(OpenDirectory, RelativeTrailingBackslashAndRootFormsReportSingleBackslashes) {
    MakeDirectory(In("sub"));
    // The current directory belongs to the whole process, so it is saved here and put back right
    // after the open. Left inside the scratch directory, it would keep TearDown from removing that
    // directory. EXPECT_OPENED doesn't end the test on failure, so the restoring line still runs.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    EXPECT_OPENED(Open("sub"));
    SetCurrentDirectoryA(previous);
    EXPECT_OPENED(Open(dir + "\\"));

    WriteTextFile(In("sub\\one.txt"), "1");
    // The current directory has changed back by now, so the full path expected here must come from
    // resolving "sub" at the time of the open.
    EXPECT_EQ(NextPath(), In("sub\\one.txt"));
    WriteTextFile(In("two.txt"), "2");
    EXPECT_EQ(NextPath(), In("two.txt"));
}

TEST_F(OpenDirectory, DriveRootGetsOneBackslash) {
    // The process id keeps test processes running at the same time from sharing a probe file. The
    // name also serves as the include mask, so changes to other files in the drive root don't end
    // the wait.
    std::string name = "kovra-root-" + std::to_string(GetCurrentProcessId()) + ".probe";
    EXPECT_OPENED(Open("Z:\\", 0, name));
    if (!WriteTextFile("Z:\\" + name, "x")) GTEST_SKIP() << "the drive root is not writable here";
    // The path is read before the file is deleted. The deletion must happen here because TearDown
    // removes just the scratch directory, and this file lies outside it.
    std::string path = NextPath();
    DeleteFileA(("Z:\\" + name).c_str());
    EXPECT_EQ(path, "Z:\\" + name);
}

TEST_F(OpenDirectory, TenDirectoriesAtMostEvenTheSameOne) {
    for (int i = 0; i < 10; i++) EXPECT_OPENED(Open(dir));
    // With ten directories open, a valid, a missing and an empty directory all give 1004. The
    // limit is therefore tested before the text is looked at; otherwise the last two would give
    // their own errors.
    for (const std::string &directory : {dir, In("missing"), std::string("")}) {
        HostResult r = Open(directory);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.value.text, "1004: KovraOpen - Too many directories. Maximum is 10");
    }
    EXPECT_EQ(HostNotifyHandlesOpen(), 10);
    WriteTextFile(In("new.txt"), "x");
    // Each of the ten records keeps its own snapshot of the same directory, so one new file is
    // reported ten times, and then the wait comes back empty.
    for (int i = 0; i < 10; i++) EXPECT_EQ(NextPath(), In("new.txt")) << "record " << i;
    EXPECT_EQ(NextPath(0), "");
}

TEST_F(OpenDirectory, EveryAllocationFailureLeavesTheSetAsItWas) {
    WriteTextFile(In("a.txt"), "a");
    WriteTextFile(In("b.txt"), "b");
    WriteTextFile(In("c.log"), "c");
    std::string other = In("other");
    MakeDirectory(other);
    // This directory stays open while later opens fail, so the set that must survive has one
    // member.
    EXPECT_OPENED(Open(other));
    int blocksBefore = HostBlocksOutstanding();

    HostResetCounters();
    // This successful open measures how many allocations there are to fail. The include text
    // splits at the bar into two masks, and "c*" excludes c.log although "*.log" includes it,
    // which leaves two entries: a.txt and b.txt. The sum is 1 + 2 + 1 + 1 + 2 = 7.
    EXPECT_OPENED(Open(dir, 0, "*.txt|*.log", "c*"));
    int allocations = HostAllocations();
    EXPECT_EQ(allocations, 7)
        << "record, two include masks, one exclude mask, the journal, one block for the two entries and its table";
    // Close drops both directories, so the other one is opened again to get back to the state in
    // which blocksBefore was counted.
    Close();
    EXPECT_OPENED(Open(other));

    for (int failing = 1; failing <= allocations; failing++) {
        HostFailAllocationAt(failing);
        HostResult r = Open(dir, 0, "*.txt|*.log", "c*");
        EXPECT_EQ(r.status, -3) << failing;
        EXPECT_EQ(r.value.text, "1999: Not enough memory.") << failing;
        EXPECT_EQ(HostBlocksOutstanding(), blocksBefore) << failing;
        EXPECT_EQ(HostNotifyHandlesOpen(), 1) << failing;
        EXPECT_EQ(HostSearchHandlesOpen(), 0) << failing;
        HostClearFaults();
    }
    // The directory opened before still works, and is the only one.
    WriteTextFile(other + "\\x.txt", "x");
    EXPECT_EQ(NextPath(), other + "\\x.txt");
    EXPECT_EQ(NextPath(0), "");
}

// The first snapshot of 300 files takes its entries from several blocks, each twice the last: whichever
// allocation fails, the blocks taken before it are freed with the entries carved from them.
TEST_F(OpenDirectory, AllocationFailureBetweenBlocksOfEntriesLeavesNothing) {
    for (int i = 0; i < 300; i++) WriteTextFile(In("file" + std::to_string(i) + ".txt"), "f");
    int blocksBefore = HostBlocksOutstanding();
    HostResetCounters();
    EXPECT_OPENED(Open(dir));
    int allocations = HostAllocations();
    EXPECT_GE(allocations, 2 + 3) << "record, journal, and at least three blocks of entries";
    EXPECT_LE(allocations, 2 + 6) << "not one allocation for each file";
    Close();
    for (int failing = 1; failing <= allocations; failing++) {
        HostFailAllocationAt(failing);
        HostResult r = Open(dir);
        EXPECT_EQ(r.status, -3) << failing;
        EXPECT_EQ(HostBlocksOutstanding(), blocksBefore) << failing;
        HostClearFaults();
    }
    EXPECT_OPENED(Open(dir));
    // The file grows from one byte to four, so a file already in the snapshot is reported as
    // changed.
    WriteTextFile(In("file7.txt"), "more");
    EXPECT_EQ(NextPath(), In("file7.txt"));
    EXPECT_EQ(NextPath(0), "");
}

// The names the first directory's stored snapshot holds, in its order.
std::vector<std::string> StoredNames() {
    const ExtenderInstance *instance = static_cast<const ExtenderInstance *>(HostInstance());
    std::vector<std::string> names;
    char buffer[kPathBufferSize];
    for (const SnapshotEntry *e = instance->dirs[0]->snapshot; e; e = e->next) names.push_back(EntryPath(e, buffer));
    return names;
}

// A first snapshot of many files listed out of order is sorted in an array beside its entries. Where there is
// no room for that array the entries are sorted where they lie: the open succeeds, in the same order. Every
// other allocation that fails fails the open, and leaves nothing.
TEST_F(OpenDirectory, NoRoomToSortInAnArraySortsTheListItself) {
    // 7919 and 2000 share no factor, so each number from 0 to 1999 comes up exactly once, in
    // scattered order: f0, f1919, f1838 and so on.
    for (int i = 0; i < 2000; i++) WriteTextFile(In("f" + std::to_string(i * 7919 % 2000) + ".txt"), "f");
    int blocksBefore = HostBlocksOutstanding();
    HostResetCounters();
    EXPECT_OPENED(Open(dir));
    int allocations = HostAllocations();
    std::vector<std::string> expected = StoredNames();
    // Stops the test if the list is short, as two empty lists would compare equal below and prove
    // nothing.
    ASSERT_EQ(2000u, expected.size());
    Close();
    int opened = 0;
    for (int failing = 1; failing <= allocations; failing++) {
        HostFailAllocationAt(failing);
        HostResult r = Open(dir);
        HostClearFaults();
        if (r.status == -3) {
            EXPECT_EQ(HostBlocksOutstanding(), blocksBefore) << failing;
            continue;
        }
        opened++;
        EXPECT_EQ(StoredNames(), expected) << failing;
        // Without this close the next open would become a second directory, and StoredNames would
        // go on reading the first.
        Close();
    }
    EXPECT_EQ(1, opened) << "only the sort's array has another way";
}

TEST_F(OpenDirectory, FilesPresentAtOpenAreNotReported) {
    WriteTextFile(In("old.txt"), "old");
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("new.txt"), "new");
    EXPECT_EQ(NextPath(), In("new.txt"));
    EXPECT_EQ(NextPath(0), "");
}

// Holds the path for WriteDuringOpen, which takes no arguments when the host runs it.
std::string duringOpen;

void WriteDuringOpen() { WriteTextFile(duringOpen, "written while KovraOpen walks the directory"); }

TEST_F(OpenDirectory, FileWrittenWhileTheFirstSnapshotIsTakenIsReported) {
    WriteTextFile(In("old.txt"), "old");
    // KovraOpen closes two searches: the probe's, then the first snapshot's, once the walk has read
    // the whole directory. A file written just then is not in the snapshot and must still signal.
    duringOpen = In("during.txt");
    HostRunBefore(kHookFindClose, 2, WriteDuringOpen);
    EXPECT_OPENED(Open(dir));
    // Exactly two closes confirm that the file was written at the end of the snapshot's walk and
    // not during some other search.
    EXPECT_EQ(HostCalls(kHookFindClose), 2);
    EXPECT_EQ(NextPath(3000), duringOpen);
}

using CloseDirectories = MonitorTest;

TEST_F(CloseDirectories, CloseDiscardsQueuedChangesAndWaitNeedsAnOpenAgain) {
    // Closing with nothing open succeeds and returns 1, just as it does after an open.
    HostResult r = Close();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value.integer, 1);

    EXPECT_OPENED(Open(dir));
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(), In("a.txt"));  // the second record stays queued
    r = Close();
    EXPECT_EQ(r.value.integer, 1);
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);
    EXPECT_EQ(Wait(0).value.text, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.");

    EXPECT_OPENED(Open(dir));
    // a.txt is already part of the new snapshot, so a report here could only be left over from the
    // closed records.
    EXPECT_EQ(NextPath(0), "") << "a closed directory's changes are gone";
    WriteTextFile(In("b.txt"), "b");
    EXPECT_EQ(NextPath(), In("b.txt"));
}

// The test never calls Close, so both directories are still open when TearDown frees the instance,
// which it does before removing the scratch directory.
TEST_F(CloseDirectories, FreeingTheInstanceClosesEverything) {
    EXPECT_OPENED(Open(dir, 1, "*.txt", ""));
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(), In("a.txt"));
    // TearDown frees the instance with a change still queued and checks that nothing is left.
}

}  // namespace
