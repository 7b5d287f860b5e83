// The snapshot order and the change report's texts, tested on the product's own code.
#include <gtest/gtest.h>

#include <stddef.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/heap.h"
#include "interface/instance.h"
#include "monitor/changes.h"
#include "monitor/dirset.h"
#include "monitor/entries.h"
#include "monitor/masks.h"
#include "monitor/report.h"
#include "monitor/snapshot.h"

namespace {

SnapshotEntry *MakeEntry(const std::string &name, const FileState &state) {
    unsigned length = static_cast<unsigned>(name.size());
    SnapshotEntry *entry = static_cast<SnapshotEntry *>(GlobalAlloc(GMEM_FIXED, EntryBytes(length, state)));
    entry->next = nullptr;
    PackEntryState(entry, PlaceWholeName(entry, name.c_str(), length), state);
    return entry;
}

// An entry that carries its place in a list as its size.
SnapshotEntry *MakeEntry(const std::string &name, uint64_t order) { return MakeEntry(name, FileState{order, 0, 0}); }

// The extender's documented order, written out here rather than taken from the product: each byte folded
// (A-Z, 0xC0-0xD6 and 0xD8-0xDE plus 0x20; 0x8A, 0x8C and 0x9F to 0x9A, 0x9C and 0xFF), then compared as a
// signed value, the end of a name as 0.
unsigned char DocumentedFold(unsigned char b) {
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<unsigned char>(b + 0x20);
    return b == 0x8A ? 0x9A : b == 0x8C ? 0x9C : b == 0x9F ? 0xFF : b;
}
int DocumentedCompare(const std::string &a, const std::string &b) {
    for (size_t i = 0;; i++) {
        signed char x = static_cast<signed char>(i < a.size() ? DocumentedFold(static_cast<unsigned char>(a[i])) : 0);
        signed char y = static_cast<signed char>(i < b.size() ? DocumentedFold(static_cast<unsigned char>(b[i])) : 0);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

SnapshotEntry *MakeList(const std::vector<std::string> &names) {
    SnapshotEntry *head = nullptr, **end = &head;
    for (size_t i = 0; i < names.size(); i++) {
        *end = MakeEntry(names[i], i);
        end = &(*end)->next;
    }
    return head;
}

// Every size and pair of times comes back exactly as stored, the state takes the bytes EntryBytes counts and
// not one more, and entries differing in any one of the three are told apart.
TEST(EntryState, KeepsEverySizeAndTimeExactlyInTheBytesItCounts) {
    const uint64_t kMost = ~0ull, kNow = 0x01DB5F3A12345678ull;
    struct Case {
        FileState state;
        unsigned stateBytes;
    } cases[] = {
        {{0, kNow, kNow}, 10},                           // a new empty file, its two times equal
        {{1, kNow + 1, kNow}, 10},                       // made 100 ns after the write it keeps
        {{4096, kNow - 27 * 10000000ull, kNow}, 15},     // written 27 seconds after it was made
        {{5000000000ull, kNow + 0x0002000000000000ull, kNow}, 21},  // copied years after its last write
        {{kMost, 0x8000000000000000ull, 0}, 28},         // the farthest times and the largest size: the most
        {{kMost, 0, kMost}, 19},                         // times at both ends: one step apart, round through zero
        {{0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}, 18},
    };
    for (const Case &c : cases) {
        const std::string name = "sub\\file.txt";
        SCOPED_TRACE(testing::Message() << c.state.size << " " << c.state.creationTime << " " << c.state.lastWriteTime);
        unsigned bytes = EntryBytes(static_cast<unsigned>(name.size()), c.state);
        EXPECT_EQ(offsetof(SnapshotEntry, stored) + name.size() + 1 + c.stateBytes, bytes);
        std::vector<unsigned char> memory(bytes + 8, 0xA5);
        SnapshotEntry *entry = reinterpret_cast<SnapshotEntry *>(memory.data());
        PackEntryState(entry, PlaceWholeName(entry, name.c_str(), static_cast<unsigned>(name.size())), c.state);
        FileState back = EntryState(entry);
        EXPECT_EQ(c.state.size, back.size);
        EXPECT_EQ(c.state.creationTime, back.creationTime);
        EXPECT_EQ(c.state.lastWriteTime, back.lastWriteTime);
        EXPECT_EQ(c.state.lastWriteTime, EntryLastWriteTime(entry));
        for (unsigned i = bytes; i < memory.size(); i++) EXPECT_EQ(0xA5, memory[i]) << "written past the end at " << i;
    }
    const FileState base = {100, kNow - 5, kNow};
    SnapshotEntry *same = MakeEntry("a.txt", base);
    SnapshotEntry *others[] = {MakeEntry("a.txt", FileState{101, kNow - 5, kNow}),
                               MakeEntry("a.txt", FileState{100, kNow - 4, kNow}),
                               MakeEntry("a.txt", FileState{100, kNow - 5, kNow + 1})};
    SnapshotEntry *twin = MakeEntry("a.txt", base);
    EXPECT_TRUE(SameFileState(same, twin));
    for (SnapshotEntry *other : others) {
        EXPECT_FALSE(SameFileState(same, other));
        GlobalFree(other);
    }
    GlobalFree(same);
    GlobalFree(twin);
}

TEST(SortSnapshot, DescendingAndStableLikeSortedInsertion) {
    const char pieces[] = {'a', 'A', 'b', '_', '\\', '\xE9', '\xC9', 'z', '1'};
    std::mt19937 random(7);
    // Short names; names about as long as the part of a name a sort compares before it reads the rest; and
    // names below one folder, which agree in their first sixteen bytes or so.
    struct Shape {
        int longest;
        const char *prefix;
    };
    for (Shape shape : {Shape{3, ""}, Shape{11, ""}, Shape{4, "Folder name 1\\"}}) {
        int longest = shape.longest;
        for (int size : {0, 1, 2, 3, 7, 64, 1000, 4097}) {
            std::vector<std::string> names;
            std::uniform_int_distribution<int> pick(0, sizeof pieces - 1), length(longest - 2, longest);
            for (int i = 0; i < size; i++) {
                std::string name = shape.prefix;
                for (int n = length(random); n > 0; n--) name += pieces[pick(random)];
                names.push_back(name);
            }
            std::vector<size_t> expected(names.size());
            for (size_t i = 0; i < expected.size(); i++) expected[i] = i;
            std::stable_sort(expected.begin(), expected.end(), [&](size_t x, size_t y) {
                return DocumentedCompare(names[x], names[y]) > 0;
            });

            SnapshotEntry *sorted = SortSnapshot(MakeList(names));
            std::vector<size_t> order;
            for (SnapshotEntry *e = sorted; e; e = e->next) order.push_back(static_cast<size_t>(EntryState(e).size));
            EXPECT_EQ(order, expected) << size << " entries of up to " << longest << " bytes after \"" << shape.prefix
                                       << "\"";
            FreeList(sorted);
        }
    }
}

// The entries one after another in one block, as a whole walk carves them: a file in a folder holds just its
// own name behind the mark of its folder's record, carved anew when the folder changes and every 50 entries,
// so that the distances back to the records take both of their bytes, zeros among them.
SnapshotEntry *LayOutWithRecords(const std::vector<std::string> &names, std::vector<char> &memory) {
    memory.assign(names.size() * 80 + 64, 0);
    char *at = memory.data() + (4 - reinterpret_cast<uintptr_t>(memory.data()) % 4) % 4;
    auto rounded = [](size_t bytes) { return (bytes + 3) & ~size_t(3); };
    SnapshotEntry *head = nullptr, **end = &head;
    const FolderRecord *record = nullptr;
    std::string recordFolder;
    int sinceRecord = 0;
    for (size_t i = 0; i < names.size(); i++) {
        const std::string &name = names[i];
        size_t cut = name.rfind('\\');
        std::string folder = cut == std::string::npos ? "" : name.substr(0, cut + 1);
        const FileState state = {i, 0, 0};
        bool shared = folder.size() > kFolderMarkBytes;
        if (shared && (!record || folder != recordFolder || ++sinceRecord == 50)) {
            FolderRecord *made = reinterpret_cast<FolderRecord *>(at);
            made->length = static_cast<uint32_t>(folder.size());
            std::copy(folder.begin(), folder.end(), made->path);
            made->path[folder.size()] = 0;
            at += rounded(offsetof(FolderRecord, path) + folder.size() + 1);
            record = made;
            recordFolder = folder;
            sinceRecord = 0;
        }
        SnapshotEntry *e = reinterpret_cast<SnapshotEntry *>(at);
        unsigned own = static_cast<unsigned>(name.size() - folder.size());
        unsigned stored = shared ? PlaceOwnName(e, record, name.c_str() + folder.size(), own)
                                 : PlaceWholeName(e, name.c_str(), static_cast<unsigned>(name.size()));
        PackEntryState(e, stored, state);
        e->next = nullptr;
        *end = e;
        end = &e->next;
        at += rounded(EntryBytes(stored, state));
    }
    return head;
}

// Files that hold just their own names behind their folders' records read back whole, sort as their whole
// names do (with whole-name entries of the same names among them), and compare equal to those.
TEST(SortSnapshot, EntriesThatShareTheirFoldersPathSortAsTheirWholeNames) {
    const char *folders[] = {"",           "a\\", "Folder name 1\\", "Folder name 1\\sub\\", "folder NAME 1\\",
                             "b_c\\", "\xE9t\\"};
    const char pieces[] = {'a', 'A', 'b', '_', '\xE9', '\xC9', 'z', '1', '.'};
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pickFolder(0, 6), pick(0, sizeof pieces - 1), length(1, 12);
    for (int size : {1, 2, 64, 1000, 4097}) {
        std::vector<std::string> names;
        for (int i = 0; i < size; i++) {
            std::string name = folders[pickFolder(random)];
            for (int n = length(random); n > 0; n--) name += pieces[pick(random)];
            names.push_back(name);
        }
        std::vector<size_t> expected(names.size());
        for (size_t i = 0; i < expected.size(); i++) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](size_t x, size_t y) { return DocumentedCompare(names[x], names[y]) > 0; });

        std::vector<char> memory;
        SnapshotEntry *list = LayOutWithRecords(names, memory);
        char buffer[kPathBufferSize];
        for (const SnapshotEntry *e = list; e; e = e->next) {
            const std::string &name = names[EntryState(e).size];
            ASSERT_EQ(name, EntryPath(e, buffer));
            ASSERT_EQ(name.size(), EntryNameLength(e));
            ASSERT_TRUE(EntryHasName(e, name.c_str()));
            ASSERT_EQ(0, CompareEntryTo(e, name.c_str()));
        }
        SnapshotEntry *sorted = SortSnapshot(list);
        std::vector<size_t> order;
        for (SnapshotEntry *e = sorted; e; e = e->next) order.push_back(static_cast<size_t>(EntryState(e).size));
        EXPECT_EQ(order, expected) << size << " entries";

        // Beside an entry that holds its whole name: the same name compares equal either way round, and a twin
        // in case compares equal without holding the same bytes.
        for (const SnapshotEntry *e = sorted; e; e = e->next) {
            std::string name = EntryPath(e, buffer), twin = name;
            for (char &c : twin) c = c == 'a' ? 'A' : c == 'A' ? 'a' : c;
            SnapshotEntry *whole = MakeEntry(name, 0), *other = MakeEntry(twin, 0);
            EXPECT_EQ(0, CompareEntries(whole, e));
            EXPECT_EQ(0, CompareEntries(e, other));
            EXPECT_EQ(twin == name, SameParts(EntryName(e), EntryName(other))) << name;
            GlobalFree(whole);
            GlobalFree(other);
        }
    }
}

// Lists that come in order already, as a file system that sorts its listings delivers them: ascending,
// descending, and ascending with equal names (which must keep their order), in runs broken now and then.
TEST(SortSnapshot, RunsInOrderAlreadyStayStable) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++)  // a0 a0 a0 a1 a1 a1 ... j9 j9 j9
        names.push_back(std::string(1, static_cast<char>('a' + i / 30)) + static_cast<char>('0' + i / 3 % 10));
    std::vector<std::vector<std::string>> inputs = {names, std::vector<std::string>(names.rbegin(), names.rend())};
    std::vector<std::string> broken = names;
    for (size_t i = 0; i + 7 < broken.size(); i += 37) std::swap(broken[i], broken[i + 7]);
    inputs.push_back(broken);
    for (const std::vector<std::string> &input : inputs) {
        std::vector<size_t> expected(input.size());
        for (size_t i = 0; i < expected.size(); i++) expected[i] = i;
        // Descending byte order is the extender's order for these lower-case letters and digits.
        std::stable_sort(expected.begin(), expected.end(), [&](size_t x, size_t y) { return input[x] > input[y]; });
        SnapshotEntry *sorted = SortSnapshot(MakeList(input));
        std::vector<size_t> order;
        for (SnapshotEntry *e = sorted; e; e = e->next) order.push_back(static_cast<size_t>(EntryState(e).size));
        EXPECT_EQ(order, expected);
        FreeList(sorted);
    }
}

// A record of one directory and one change, built the way the extender builds them.
struct ReportFixture : ::testing::Test {
    ExtenderInstance *instance = nullptr;
    MonitoredDir *dir = nullptr;
    static std::vector<std::string> *madeStrings;
    static int failAt;

    static uint32_t __cdecl RecordString(uint32_t, int32_t, const char *text, const char *, int32_t, int32_t) {
        if (--failAt == 0) return 0;
        madeStrings->push_back(text);
        return static_cast<uint32_t>(madeStrings->size());
    }

    void SetUp() override {
        madeStrings = new std::vector<std::string>;
        failAt = 0;
        instance = static_cast<ExtenderInstance *>(GlobalAlloc(GMEM_FIXED, sizeof(ExtenderInstance)));
        instance->resultKind = kResultNone;
        instance->changeQueue = nullptr;
        instance->stringService = RecordString;
        instance->serviceContext = 0;
    }
    void TearDown() override {
        FreeList(instance->changeQueue);
        GlobalFree(instance);
        if (dir) GlobalFree(dir);
        delete madeStrings;
    }
    void SetRoot(const std::string &root) {
        dir = static_cast<MonitoredDir *>(GlobalAlloc(GMEM_FIXED, offsetof(MonitoredDir, rootPath) + root.size() + 1));
        std::copy(root.begin(), root.end(), dir->rootPath);
        dir->rootPath[root.size()] = 0;
        dir->rootLength = static_cast<uint32_t>(root.size());
    }
    void Queue(const std::string &name, uint64_t size) {
        SnapshotEntry *entry = MakeEntry(name, FileState{size, 0x01C2B5D8A7F0B000ull, 0x01C2B5D8A7F0B000ull});
        QueueChange(instance, dir, entry, 1, FindQueueEnd(instance));
        GlobalFree(entry);
    }
};
std::vector<std::string> *ReportFixture::madeStrings;
int ReportFixture::failAt;

TEST_F(ReportFixture, LongPathIsCutTo518Characters) {
    std::string root = "Z:\\" + std::string(250, 'r') + "\\";
    SetRoot(root);
    std::string name = std::string(200, 'd') + "\\" + std::string(200, 'f');
    Queue(name, 1);
    ReportFirstChange(instance, 0);
    ASSERT_EQ(instance->resultKind, kResultString);
    std::string path = instance->stringResult;
    EXPECT_EQ(path.size(), 518u);
    EXPECT_EQ(path, (root + name).substr(0, 518));
    EXPECT_EQ(instance->changeQueue, nullptr);
}

TEST_F(ReportFixture, PathThatFitsIsWhole) {
    SetRoot("Z:\\");
    std::string name = std::string(515, 'n');  // 3 + 515 = 518 characters: nothing to cut
    Queue(name, 1);
    ReportFirstChange(instance, 0);
    EXPECT_EQ(std::string(instance->stringResult), "Z:\\" + name);
}

struct SizeCase {
    uint64_t size;
    bool asText;
    int32_t integer;
    const char *text;
};

TEST_F(ReportFixture, SizesAboveTheIntegerRangeBecomeDecimalText) {
    SetRoot("C:\\w\\");
    const SizeCase cases[] = {
        {0, false, 0, ""},
        {2147483647ull, false, 2147483647, ""},
        {2147483648ull, true, 0, "2147483648"},
        {4294967296ull, true, 0, "4294967296"},
        {5368709120ull, true, 0, "5368709120"},
        {18446744073709551615ull, true, 0, "18446744073709551615"},
    };
    for (const SizeCase &c : cases) {
        madeStrings->clear();
        Queue("f.bin", c.size);
        ReportFirstChange(instance, 1);
        ASSERT_EQ(instance->resultKind, kResultArray);
        const WilValue *elements = reinterpret_cast<const WilValue *>(instance->arrayResult.pointer);
        if (c.asText) {
            EXPECT_EQ(elements[2].type, kTypeString);
            ASSERT_EQ(madeStrings->size(), 4u);
            EXPECT_EQ((*madeStrings)[1], c.text);
        } else {
            EXPECT_EQ(elements[2].type, kTypeInteger);
            EXPECT_EQ(elements[2].integer, c.integer);
            EXPECT_EQ(madeStrings->size(), 3u);
        }
    }
}

TEST_F(ReportFixture, FailedHostStringKeepsTheChangeQueued) {
    SetRoot("C:\\w\\");
    Queue("f.bin", 10);
    failAt = 2;  // element 3, the creation time: element 0 is the first host string
    ReportFirstChange(instance, 1);
    EXPECT_EQ(instance->resultKind, kResultError);
    EXPECT_EQ(instance->errorCode, -3);
    EXPECT_NE(instance->changeQueue, nullptr);
}

}  // namespace
