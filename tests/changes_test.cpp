// Change detection through the shipped DLL: what a rescan queues, in which order, and after memory failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor_fixture.h"

namespace {

using Changes = MonitorTest;

constexpr unsigned long long kJan2003 = 0x01C2B5DFB8A5C000ull;  // 2003-01-07 00:00:00 UTC
constexpr unsigned long long kSecond = 10000000ull;

TEST_F(Changes, NewAndModifiedFilesCarryTheirFlagSizeAndTimes) {
    WriteTextFile(In("old.txt"), "12345");
    ASSERT_TRUE(SetFileTimes(In("old.txt"), kJan2003, kJan2003));
    EXPECT_OPENED(Open(dir));

    WriteTextFile(In("fresh.txt"), "abc");
    ASSERT_TRUE(SetFileTimes(In("fresh.txt"), kJan2003, kJan2003 + 3 * kSecond));
    HostResult r = WaitArray(5000);
    ASSERT_EQ(r.status, 0) << r.value.text;
    ASSERT_EQ(r.value.type, kHostTypeArray);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].text, In("fresh.txt"));
    EXPECT_EQ(r.elements[1].type, kHostTypeInteger);
    EXPECT_EQ(r.elements[1].integer, 1);
    EXPECT_EQ(r.elements[2].integer, 3);
    EXPECT_EQ(r.elements[3].type, kHostTypeString);
    EXPECT_EQ(r.elements[3].text, LocalTimeText(CreationTimeOf(In("fresh.txt"))));
    EXPECT_EQ(r.elements[4].type, kHostTypeString);
    EXPECT_EQ(r.elements[4].text, LocalTimeText(kJan2003 + 3 * kSecond));

    AppendTextFile(In("old.txt"), "678");
    r = WaitArray(5000);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].text, In("old.txt"));
    EXPECT_EQ(r.elements[1].integer, 0);
    EXPECT_EQ(r.elements[2].integer, 8);
    EXPECT_EQ(NextPath(0), "");
}

TEST_F(Changes, OnlyTheLastWriteTimeCounts) {
    WriteTextFile(In("same.txt"), "12345");
    ASSERT_TRUE(SetFileTimes(In("same.txt"), kJan2003, kJan2003));
    WriteTextFile(In("gone.txt"), "x");
    EXPECT_OPENED(Open(dir));

    // Size and creation time change, last-write time is put back: nothing to report.
    AppendTextFile(In("same.txt"), "more");
    ASSERT_TRUE(SetFileTimes(In("same.txt"), kJan2003 + kSecond, kJan2003));
    DeleteFileA(In("gone.txt").c_str());
    EXPECT_EQ(NextPath(1500), "");

    // Deleted and created again with another last-write time: a modification, not a new file.
    WriteTextFile(In("same.txt"), "again");
    HostResult r = WaitArray(5000);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].text, In("same.txt"));
    EXPECT_EQ(r.elements[1].integer, 0);
}

TEST_F(Changes, RenamedFileIsNewUnderItsNewName) {
    WriteTextFile(In("before.txt"), "x");
    EXPECT_OPENED(Open(dir));
    ASSERT_TRUE(MoveFileA(In("before.txt").c_str(), In("after.txt").c_str()));
    HostResult r = WaitArray(5000);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].text, In("after.txt"));
    EXPECT_EQ(r.elements[1].integer, 1);
    EXPECT_EQ(NextPath(0), "");
}

TEST_F(Changes, ChangesFoundTogetherComeInDescendingNameOrder) {
    EXPECT_OPENED(Open(dir));
    for (const char *name : {"a.txt", "M.txt", "z.txt", "_u.txt", "b.txt"}) WriteTextFile(In(name), "x");
    std::vector<std::string> order;
    for (int i = 0; i < 5; i++) order.push_back(NextPath());
    EXPECT_EQ(order, (std::vector<std::string>{In("z.txt"), In("M.txt"), In("b.txt"), In("a.txt"), In("_u.txt")}));
}

TEST_F(Changes, MasksSelectFilesByTheirOwnName) {
    MakeDirectory(In("docs.txt"));  // a directory is never an entry, whatever its name
    EXPECT_OPENED(Open(dir, 1, "*.txt|*.DOC", "skip*"));
    WriteTextFile(In("a.log"), "x");
    WriteTextFile(In("skip.txt"), "x");
    WriteTextFile(In("docs.txt\\inner.doc"), "x");
    WriteTextFile(In("keep.TXT"), "x");
    WriteTextFile(In(".hidden.txt"), "x");
    SetFileAttributesA(In(".hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(AllPaths(5000, 1500), (std::vector<std::string>{In("keep.TXT"), In("docs.txt\\inner.doc"), In(".hidden.txt")}));
    SetFileAttributesA(In(".hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Changes, SubdirectoriesOnlyWhenAsked) {
    EXPECT_OPENED(Open(dir, 0, "*.txt"));
    EXPECT_OPENED(Open(dir, 1, "*.txt"));
    // Made while both notifications are open, so that they cover them on every platform.
    MakeDirectory(In("sub"));
    MakeDirectory(In("sub\\deeper"));
    WriteTextFile(In("sub\\deeper\\x.txt"), "x");
    WriteTextFile(In("trigger.log"), "t");  // a change in the root that both rescans see and neither reports
    // Only the second directory reports the file; the first wakes, rescans and finds nothing.
    EXPECT_EQ(NextPath(), In("sub\\deeper\\x.txt"));
    EXPECT_EQ(NextPath(1000), "");
}

TEST_F(Changes, LargeSizesAreDecimalText) {
    EXPECT_OPENED(Open(dir));
    struct Case {
        const char *name;
        unsigned long long size;
        bool asText;
    } cases[] = {
        {"max.bin", 2147483647ull, false},
        {"over.bin", 2147483648ull, true},
        {"four.bin", 4294967296ull, true},
        {"five.bin", 5368709120ull, true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetFileSizeTo(In(c.name), c.size));
        HostResult r = WaitArray(5000);
        ASSERT_EQ(r.elements.size(), 5u) << c.name;
        EXPECT_EQ(r.elements[0].text, In(c.name));
        if (c.asText) {
            EXPECT_EQ(r.elements[2].type, kHostTypeString);
            EXPECT_EQ(r.elements[2].text, std::to_string(c.size));
        } else {
            EXPECT_EQ(r.elements[2].type, kHostTypeInteger);
            EXPECT_EQ(static_cast<uint32_t>(r.elements[2].integer), c.size);
        }
        DeleteFileA(In(c.name).c_str());
        NextPath(0);
    }
}

// Every allocation of a rescan fails in turn: first the fresh snapshot's block of entries, then the records.
TEST_F(Changes, MemoryFailuresDuringARescan) {
    const std::vector<std::string> fresh = {"n3.txt", "n2.txt", "n1.txt"};  // the order they are reported in
    const int snapshotBlocks = 1, records = 3;  // the walk's four entries fit one block
    for (int failing = 1; failing <= snapshotBlocks + records; failing++) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        Close();
        for (const std::string &name : fresh) DeleteFileA(In(name).c_str());
        WriteTextFile(In("keep.txt"), "k");
        EXPECT_OPENED(Open(dir, 0, "*.txt"));
        for (const std::string &name : fresh) WriteTextFile(In(name), "x");

        HostFailAllocationAt(failing);
        HostResult r = Wait(5000);
        EXPECT_EQ(r.status, -3);
        EXPECT_EQ(r.value.text, "1999: Not enough memory.");
        HostClearFaults();

        std::vector<std::string> reported = AllPaths(0);
        if (failing <= snapshotBlocks) {
            // The stored snapshot was kept: the next rescan finds all three files new.
            EXPECT_TRUE(reported.empty());
            WriteTextFile(In("trigger.log"), "t");
            EXPECT_EQ(AllPaths(5000, 1500), (std::vector<std::string>{In("n3.txt"), In("n2.txt"), In("n1.txt")}));
        } else {
            // Records made before the failure survive; the fresh snapshot was stored all the same.
            std::vector<std::string> queued;
            for (int i = 0; i < failing - snapshotBlocks - 1; i++) queued.push_back(In(fresh[i]));
            EXPECT_EQ(reported, queued);
            WriteTextFile(In("trigger.log"), "t");
            EXPECT_EQ(NextPath(1500), "");
        }
        DeleteFileA(In("trigger.log").c_str());
    }
}

}  // namespace
