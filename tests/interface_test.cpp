// The extender boundary through the shipped DLL: identification, instances, the table, KovraVersion, errors.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "fixture.h"
#include "host.h"

namespace {

// Drives the loaded Kovra34i.dll through the host's calls and checks what comes back at its
// boundary: query answers, instance creation and freeing, table entries, and results or error
// texts of script functions. The query and instance tests load and unload the DLL themselves,
// while the table and call tests run on the shared ExtenderTest fixture. Buffers and entries are
// filled with a marker before a call, so an untouched byte can be told from a written one. Faults
// are set through the host just ahead of the call meant to hit them.
TEST(Query, IdentificationCopiesTheTitleWithinTheBuffer) {
    ASSERT_TRUE(HostLoad("Kovra34i.dll"));
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(HostQuery(1, nullptr, 0), 10100);
    EXPECT_EQ(HostQuery(1, nullptr, 64), 10100);
    EXPECT_EQ(HostQuery(1, buffer, 0), 10100);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(HostQuery(1, buffer, 5), 10100);
    EXPECT_STREQ(buffer, "Kovr");
    EXPECT_EQ(buffer[5], 'x');
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(HostQuery(1, buffer, 1), 10100);
    EXPECT_EQ(buffer[0], 0) << "a buffer of one character gets just the terminator";
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(HostQuery(1, buffer, sizeof buffer), 10100);
    EXPECT_STREQ(buffer, "Kovrant WIL Extender");
    EXPECT_EQ(HostQuery(0x10001, buffer, sizeof buffer), 10100);  // only the low 16 bits are the request
    EXPECT_TRUE(HostViolations().empty());
    HostUnload();
}

TEST(Query, InterfaceNegotiationAcceptsOnlyVersionTwo) {
    ASSERT_TRUE(HostLoad("Kovra34i.dll"));
    int32_t offered[] = {1, 2, 3};
    int32_t withoutTwo[] = {1, 3};
    EXPECT_EQ(HostQuery(2, offered, 3), 2);
    EXPECT_EQ(HostQuery(2, offered, 1), -1);  // only the first size entries count
    EXPECT_EQ(HostQuery(2, withoutTwo, 2), -1);
    EXPECT_EQ(HostQuery(2, offered, 0), -1);
    EXPECT_EQ(HostQuery(2, offered, -4), -1);
    // Requests other than 1 and 2 answer 0, not the -1 of a failed negotiation; -1 as a request
    // has 0xFFFF in its low 16 bits.
    EXPECT_EQ(HostQuery(3, offered, 3), 0);
    EXPECT_EQ(HostQuery(-1, offered, 3), 0);
    EXPECT_TRUE(HostViolations().empty());
    HostUnload();
}

TEST(Instance, FreeingAnEmptySlotDoesNothing) {
    ASSERT_TRUE(HostLoad("Kovra34i.dll"));
    EXPECT_EQ(HostFreeInstance(), 1);
    EXPECT_EQ(HostBlocksOutstanding(), 0);
    HostUnload();
}

TEST(Instance, CreateWithoutMemoryLeavesABoundedMessage) {
    ASSERT_TRUE(HostLoad("Kovra34i.dll"));
    // The sizes cover no room at all, room for the terminator alone, a text cut short, and a text
    // that fits whole.
    for (int size : {0, 1, 5, 100}) {
        char buffer[128];
        memset(buffer, 'x', sizeof buffer);
        HostFailAllocationAt(1);
        EXPECT_EQ(HostCreateInstance(buffer, size), -1) << size;
        EXPECT_EQ(HostInstance(), nullptr);
        // The message has 24 characters. Size 5 gives min(4, 24) = 4, so "1999"; size 100 gives
        // 24. Size 0 is split off because size - 1 would turn into a huge size_t and yield 24.
        size_t expectedLength = size == 0 ? 0 : std::min<size_t>(size - 1, 24);
        if (size > 0) {
            EXPECT_EQ(strlen(buffer), expectedLength) << size;
            EXPECT_EQ(std::string(buffer), std::string("1999: Not enough memory.").substr(0, expectedLength));
        }
        // The array is larger than the largest size, so this index stays inside it; for size 0 it
        // shows that not even a terminator was written.
        EXPECT_EQ(buffer[size], 'x') << "wrote past a buffer of " << size;
    }
    EXPECT_EQ(HostBlocksOutstanding(), 0);
    HostUnload();
}

using Table = ExtenderTest;

// byte8 and byte9 are compared with paramTypes[0] and [1], byte16 and byte17 with value[0] and
// [1]; the other two bytes of each array must be zero.
struct EntryCase {
    int index;
    int32_t id, kind;
    uint8_t byte8, byte9, byte16, byte17;
    const char *name;
};

TEST_F(Table, EntriesAreHandedOutWithLowerCaseNames) {
    const EntryCase cases[] = {
        {0, 1, 3, 0, 0, 0, 0, "@kovrapath"},   {1, 2, 3, 0, 0, 1, 0, "@kovranew"},
        {2, 3, 3, 0, 0, 2, 0, "@kovrasize"},   {3, 4, 3, 0, 0, 3, 0, "@kovracreate"},
        {4, 5, 3, 0, 0, 4, 0, "@kovramodify"}, {5, 10, 2, 0, 0, 0, 1, "kovraversion"},
        {6, 11, 2, 0x01, 0x11, 4, 0, "kovraopen"}, {7, 12, 2, 0, 0, 1, 1, "kovrawait"},
        {8, 13, 2, 0, 0, 0, 0, "kovraclose"},
    };
    for (const EntryCase &c : cases) {
        HostTableEntry entry;
        // With this fill, a zero field passes only if the DLL wrote the zero.
        memset(&entry, 0xA5, sizeof entry);
        ASSERT_EQ(HostExtender(-2, &entry, c.index, nullptr), 1) << c.index;
        EXPECT_EQ(entry.id, c.id);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.paramTypes[0], c.byte8);
        EXPECT_EQ(entry.paramTypes[1], c.byte9);
        EXPECT_EQ(entry.paramTypes[2], 0);
        EXPECT_EQ(entry.paramTypes[3], 0);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.value[0], c.byte16);
        EXPECT_EQ(entry.value[1], c.byte17);
        EXPECT_EQ(entry.value[2], 0);
        EXPECT_EQ(entry.value[3], 0);
        EXPECT_STREQ(entry.name, c.name);
        EXPECT_EQ(entry.nameLength, strlen(c.name));
        size_t length = strlen(c.name);
        // A name that fills the array has no byte behind its terminator to look at. For
        // "kovraopen" the terminator is at 9 and the byte checked is 10.
        if (length + 1 < sizeof entry.name)
            EXPECT_EQ(static_cast<uint8_t>(entry.name[length + 1]), 0xA5) << "wrote behind the name";
    }
}

TEST_F(Table, EndAndIndexesOutsideTheTableWriteNothing) {
    // The table holds indexes 0 to 8, so 9 is the first one past its end.
    for (int index : {9, 10, -1, -100, 1000000}) {
        HostTableEntry entry;
        memset(&entry, 0xA5, sizeof entry);
        EXPECT_EQ(HostExtender(-2, &entry, index, nullptr), 0) << index;
        EXPECT_EQ(static_cast<uint32_t>(entry.id), 0xA5A5A5A5u) << index;
    }
    // A null entry is accepted: the return value alone tells whether the index exists.
    for (int index = 0; index < 9; index++) EXPECT_EQ(HostExtender(-2, nullptr, index, nullptr), 1) << index;
    EXPECT_EQ(HostTable().size(), 9u);
}

using Version = ExtenderTest;

// A null message marks a case that must succeed with the given integer; otherwise the text is
// expected and integer is not compared.
struct VersionCase {
    std::vector<HostArg> args;
    int32_t status;
    int32_t integer;
    const char *message;
};

TEST_F(Version, SelectorsAndTheirErrors) {
    const VersionCase cases[] = {
        {{}, 0, 10100, nullptr},
        {{0}, 0, 10100, nullptr},
        {{1}, 0, 4, nullptr},
        {{2}, 0, 5, nullptr},
        {{3}, -1, 0, "1003: Invalid parameter for xKovraVersion"},
        {{-1}, -1, 0, "1003: Invalid parameter for xKovraVersion"},
        {{7}, -1, 0, "1003: Invalid parameter for xKovraVersion"},
    };
    for (const VersionCase &c : cases) {
        HostResult r = HostCall("kovraversion", c.args);
        EXPECT_EQ(r.callbacks, 1);
        EXPECT_EQ(r.status, c.status);
        if (c.message) {
            EXPECT_EQ(r.value.type, kHostTypeString);
            EXPECT_EQ(r.value.text, c.message);
            EXPECT_EQ(static_cast<uint32_t>(r.raw.integer), 0xA5A5A5A5u) << "an error leaves the integer alone";
        } else {
            EXPECT_EQ(r.value.type, kHostTypeInteger);
            EXPECT_EQ(r.value.integer, c.integer);
            EXPECT_EQ(r.raw.pointer, 0xA5A5A5A5u) << "an integer result leaves the pointer alone";
        }
    }
}

TEST_F(Version, CodesThatNameNoFunctionAreUnknown) {
    // 1 to 5 are ids of the table's "@" entries, which cannot be called as functions; 9 and 14 lie
    // just outside the callable ids 10 to 13.
    for (int code : {1, 2, 3, 4, 5, 0, 9, 14, 99, -4, 32767}) {
        HostResult r = HostCallCode(code);
        EXPECT_EQ(r.callbacks, 1) << code;
        EXPECT_EQ(r.status, -1) << code;
        EXPECT_EQ(r.value.text, "1002: Kovrant Extender: Unknown Function.") << code;
    }
}

TEST_F(Version, RequestCodeIsReadFromTheLow16Bits) {
    // The low 16 bits of 0x7000A are 10, the id of kovraversion, and its selector 1 yields 4.
    HostResult r = HostCallCode(0x7000A, {1});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value.integer, 4);
}

TEST_F(Version, MemoryExhaustedDuringAScriptCallIs1999) {
    // KovraOpen's first allocation is its directory record.
    HostFailAllocationAt(1);
    HostResult r = HostCall("kovraopen", {".", 0, "", ""});
    // Exhausted memory has a status of its own, apart from the -1 of a bad parameter or an unknown
    // function.
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.value.text, "1999: Not enough memory.");
}

TEST_F(Version, LongDirectoryTextsAreCutToTheMessageArea) {
    // The text before the directory takes 55 characters, which leaves 456 of the 511 for the name:
    // 300 fits whole (355 in all), while 487 would make 542 and is cut.
    for (size_t length : {300u, 487u, 2000u, 5000u}) {
        std::string directory(length, 'q');
        // The failure is set again for each length, and its code 123 is the number the message
        // must show.
        HostFailCall(kHookGetFullPathNameA, 1, 123);
        HostResult r = HostCall("kovraopen", {directory, 0, "", ""});
        EXPECT_EQ(r.status, -1);
        std::string expected = "1010: An error (#123) occured looking for a directory: " + directory;
        EXPECT_EQ(r.value.text, expected.substr(0, 511)) << length;
    }
}

}  // namespace
