// Hostile input through the shipped DLL, from a fixed seed: directory and mask texts of random bytes and
// extreme lengths, every request code from -10 to 100, random table indexes, selectors, time-outs and query
// sizes. No call may crash, unbalance the stack or write where it should not; every error is a message
// that begins with its number, every success is of its documented kind, and a freed instance leaves nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "fixture.h"
#include "host.h"

namespace {

const unsigned kSeed = 20030107;
const int kSessions = 300;          // instances created, used and freed
const int kCallsPerSession = 160;
const int kGuard = 32;              // pattern bytes behind every buffer the DLL fills
const char kTitle[] = "Kovrant WIL Extender";
const char kNoMemory[] = "1999: Not enough memory.";

const size_t kMessageAreaBytes = 512;  // a longer message is cut to fit, its terminator included

// What a message shows besides its fixed text: the directory as the script passed it, and the error
// number the system gave the failing call, as the test host saw it.
struct Fills {
    std::string directory;
    std::string error;
};

// The message table: each number with its status.
struct Message {
    int id;
    int status;
};
const Message kMessages[] = {{1002, -1}, {1003, -1}, {1004, -1}, {1005, -1}, {1006, -1}, {1007, -1},
                             {1008, -1}, {1009, -1}, {1010, -1}, {1011, -1}, {1013, -3}, {1999, -3}};

// A message's whole text as the script receives it, with what it fills in.
std::string KnownText(int id, const Fills &f) {
    switch (id) {
    case 1002: return "1002: Kovrant Extender: Unknown Function.";
    case 1003: return "1003: Invalid parameter for xKovraVersion";
    case 1004: return "1004: KovraOpen - Too many directories. Maximum is 10";
    case 1005: return "1005: Directory does not exist.. " + f.directory;
    case 1006: return "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.";
    case 1007: return "1007: Directory path longer than maximum. (Windows Maximum path is 260).";
    case 1008: return "1008: Error #" + f.error + " from FindFirstChangeNotification for: " + f.directory;
    case 1009: return "1009: Access denied to... " + f.directory;
    case 1010: return "1010: An error (#" + f.error + ") occured looking for a directory: " + f.directory;
    case 1011: return "1011: Error. Kovrant not supported for this network connection: " + f.directory;
    case 1013: return "1013: Winbatch Array processing error.";
    case 1999: return kNoMemory;
    default: return "";
    }
}

const Message *FindMessage(int id) {
    for (const Message &m : kMessages)
        if (m.id == id) return &m;
    return nullptr;
}

// The error number shown by a message about a system call that failed: 1010 for the resolution of the
// path, 1008 for the change notification; "" for the others.
std::string FailedCallError(int id) {
    HostHook hook = id == 1010 ? kHookGetFullPathNameA : id == 1008 ? kHookFindFirstChangeNotificationA : kHookCount;
    return hook == kHookCount ? "" : std::to_string(HostLastFailure(hook));
}

class HostileInput : public ExtenderTest {
protected:
    std::mt19937 rng{kSeed};
    std::string scratch;
    char savedDirectory[MAX_PATH] = {};
    int calls = 0, opened = 0, errors = 0;
    std::map<int, int> byMessage;  // error results by message number
    int dirCount = 0;           // directories the instance monitors, as the successes tell
    bool haveInstance = true;   // the fixture made one

    void SetUp() override {
        ExtenderTest::SetUp();
        scratch = MakeScratchDirectory();
        MakeDirectory(scratch + "\\sub");
        WriteTextFile(scratch + "\\a.txt", "a");
        WriteTextFile(scratch + "\\sub\\b.log", "b");
        // Relative texts resolve here, away from the build tree and other programs' files.
        GetCurrentDirectoryA(sizeof savedDirectory, savedDirectory);
        SetCurrentDirectoryA(scratch.c_str());
    }
    void TearDown() override {
        SetCurrentDirectoryA(savedDirectory);
        ExtenderTest::TearDown();
        RemoveTree(scratch);
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool Chance(int percent) { return Uniform(1, 100) <= percent; }

    std::string RandomBytes(int length) {
        std::string text(length, ' ');
        for (char &c : text) c = static_cast<char>(Uniform(1, 255));
        return text;
    }
    int RandomLength() {
        static const int edges[][2] = {{0, 0}, {1, 8}, {9, 64}, {250, 270}, {500, 530}, {1000, 2000}, {4990, 5000}};
        const int *edge = edges[Uniform(0, 6)];
        return Uniform(edge[0], edge[1]);
    }
    // Bytes that mean something to paths and masks, with some plain ones.
    std::string PathJunk(int length) {
        static const char alphabet[] = "\\/.:*?<>|\" \t~$%aZ09";
        std::string text;
        for (int i = 0; i < length; i++)
            text += Chance(70) ? alphabet[Uniform(0, sizeof alphabet - 2)] : static_cast<char>(Uniform(1, 255));
        return text;
    }

    // A directory text, and whether subdirectories may be asked for (only below the scratch directory:
    // a walk of a whole drive would take minutes).
    std::string RandomDirectory(bool *treeIsSmall) {
        *treeIsSmall = false;
        switch (Uniform(0, 6)) {
        case 0: return RandomBytes(RandomLength());
        case 1: {
            std::string chain;
            for (int n = Uniform(0, 1700); n > 0; n--) chain += "..\\";
            return chain + (Chance(50) ? "" : RandomBytes(Uniform(0, 20)));
        }
        case 2: {
            std::string tail;
            for (int n = Uniform(1, 300); n > 0; n--) tail += Chance(50) ? '.' : ' ';
            return (Chance(70) ? scratch : RandomBytes(Uniform(1, 10))) + tail;
        }
        case 3: {
            std::string junk = Chance(50) ? PathJunk(RandomLength()) : RandomBytes(RandomLength());
            std::string text = scratch + (Chance(50) ? "\\" : "") + junk;
            *treeIsSmall = junk.find('.') == std::string::npos && junk.find('/') == std::string::npos;
            return text;
        }
        case 4: {
            static const char *const fixed[] = {"", ".", "..", "\\", "/", "Z:", "Z:\\", "C:\\", "sub", ".\\sub\\",
                                                "a.txt", "*", "?", "sub\\*", "NUL", "CON", "C:\\..\\..\\..",
                                                "\\\\?\\C:\\", "sub\\..\\sub", "  sub", "sub  "};
            std::string text = fixed[Uniform(0, sizeof fixed / sizeof *fixed - 1)];
            *treeIsSmall = text.find("sub") == 0;
            return text;
        }
        case 5: {
            *treeIsSmall = true;
            return Chance(50) ? scratch : scratch + "\\sub\\";
        }
        default: return PathJunk(RandomLength());
        }
    }
    std::string RandomMasks() {
        switch (Uniform(0, 3)) {
        case 0: return "";
        case 1: return RandomBytes(RandomLength());
        case 2: return PathJunk(RandomLength());
        default: return Chance(50) ? "*.txt|*.log" : " | \t|*|";
        }
    }
    int32_t RandomInteger() {
        static const int32_t edges[] = {0, 1, 2, 3, -1, -2, 7, 10, 0x7FFFFFFF, (int32_t)0x80000000, 255, 65536};
        return Chance(50) ? edges[Uniform(0, 11)] : static_cast<int32_t>(rng());
    }
    // Small, so the test stays fast: never -1, which waits without end.
    int32_t RandomTimeOut() {
        switch (Uniform(0, 3)) {
        case 0: return 0;
        case 1: return Uniform(1, 5);
        case 2: return -Uniform(2, 1000);
        default: return Chance(50) ? (int32_t)0x80000000 : -2;
        }
    }

    std::string Describe(int code, const std::vector<HostArg> &args) {
        std::string d = "call " + std::to_string(calls) + ": code " + std::to_string(code) + " (";
        for (const HostArg &a : args)
            d += a.isText ? "text of " + std::to_string(a.text.size()) + " bytes, " : std::to_string(a.integer) + ", ";
        return d + ")";
    }

    // An error result: a numbered message of the table, with its status, that the call may give.
    void ExpectMessage(const HostResult &r, const std::vector<int> &allowed, const std::string &directory,
                       const std::string &what) {
        errors++;
        const std::string &text = r.value.text;
        ASSERT_EQ(r.value.type, kHostTypeString) << what;
        ASSERT_GE(text.size(), 6u) << what;
        int id = atoi(text.substr(0, 4).c_str());
        byMessage[id]++;
        ASSERT_TRUE(isdigit((unsigned char)text[0]) && text.compare(4, 2, ": ") == 0) << what << ": " << text.substr(0, 80);
        const Message *m = FindMessage(id);
        ASSERT_TRUE(m) << what << ": unknown message " << text.substr(0, 80);
        ASSERT_NE(std::find(allowed.begin(), allowed.end(), id), allowed.end()) << what << ": " << text.substr(0, 80);
        EXPECT_EQ(r.status, m->status) << what << ": " << text.substr(0, 80);
        std::string known = KnownText(id, Fills{directory, FailedCallError(id)});
        EXPECT_EQ(text, known.substr(0, kMessageAreaBytes - 1)) << what;
    }

    void CallOpen() {
        bool small;
        std::string directory = RandomDirectory(&small);
        int subdirs = small && Chance(50) ? RandomInteger() : 0;
        std::vector<HostArg> args{directory, subdirs, RandomMasks(), RandomMasks()};
        // Wine refuses to resolve more than 260 characters, so longer results come from the host.
        size_t resolved = 0;
        if (Chance(10)) {
            std::string path = "Z:\\" + RandomBytes(Uniform(250, 600));
            resolved = path.size();
            HostSetFullPathResult(path.c_str());
        }
        HostResetCounters();  // the host's record of the last failure of each system call starts afresh
        HostResult r = HostCallCode(11, args);
        HostSetFullPathResult(nullptr);
        std::string what = Describe(11, args);
        if (resolved > 260) {
            ExpectMessage(r, {1004, 1007}, directory, what);
            return;
        }
        if (r.status == 0) {
            EXPECT_EQ(r.value.type, kHostTypeInteger) << what;
            EXPECT_EQ(r.value.integer, 1) << what;
            EXPECT_LT(dirCount, 10) << what << ": an eleventh directory";
            dirCount++;
            opened++;
        } else {
            ExpectMessage(r, {1004, 1005, 1007, 1008, 1009, 1010, 1011}, directory, what);
            if (dirCount == 10) EXPECT_EQ(r.value.text.substr(0, 4), "1004") << what;
        }
    }

    void CallWait() {
        std::vector<HostArg> args{RandomTimeOut()};
        int32_t flag = 0;
        if (Chance(60)) args.push_back(flag = Chance(30) ? 0 : RandomInteger());
        HostResult r = HostCallCode(12, args);
        std::string what = Describe(12, args);
        if (dirCount == 0) {
            ExpectMessage(r, {1006}, "", what);
            return;
        }
        ASSERT_EQ(r.status, 0) << what << ": " << r.value.text.substr(0, 80);
        if (!flag) {
            EXPECT_EQ(r.value.type, kHostTypeString) << what;
            return;
        }
        ASSERT_EQ(r.value.type, kHostTypeArray) << what;
        ASSERT_EQ(r.elements.size(), 5u) << what;
        EXPECT_EQ(r.elements[0].type, kHostTypeString) << what;
    }

    void CallVersion() {
        std::vector<HostArg> args;
        int32_t selector = 0;
        if (Chance(70)) args.push_back(selector = Chance(50) ? Uniform(-3, 5) : RandomInteger());
        HostResult r = HostCallCode(10, args);
        std::string what = Describe(10, args);
        const int32_t results[] = {10100, 4, 5};
        if (selector >= 0 && selector <= 2) {
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.value.type, kHostTypeInteger) << what;
            EXPECT_EQ(r.value.integer, results[selector]) << what;
        } else {
            ExpectMessage(r, {1003}, "", what);
        }
    }

    void CallClose() {
        HostResult r = HostCallCode(13);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.value.type, kHostTypeInteger);
        EXPECT_EQ(r.value.integer, 1);
        dirCount = 0;
    }

    // A code that names no function, with any arguments.
    void CallUnknown(int code) {
        std::vector<HostArg> args;
        for (int n = Uniform(0, 5); n > 0; n--)
            args.push_back(Chance(50) ? HostArg(RandomInteger()) : HostArg(RandomBytes(Uniform(0, 40))));
        HostResult r = HostCallCode(code, args);
        ExpectMessage(r, {1002}, "", Describe(code, args));
    }

    // Request -2: 1 and a filled entry for the nine entries, 0 and nothing written elsewhere.
    void ReadEntry() {
        int32_t index = Chance(80) ? Uniform(-5, 20) : RandomInteger();
        struct {
            HostTableEntry entry;
            uint8_t guard[kGuard];
        } buffer;
        memset(&buffer, kHostFill, sizeof buffer);
        bool withRecord = Chance(80);
        int32_t got = HostExtender(-2, withRecord ? &buffer.entry : nullptr, index, nullptr);
        bool inTable = index >= 0 && index < 9;
        EXPECT_EQ(got, inTable ? 1 : 0) << "request -2, index " << index;
        for (int i = 0; i < kGuard; i++) ASSERT_EQ(buffer.guard[i], kHostFill) << "request -2 wrote past the entry";
        if (!inTable || !withRecord) {
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&buffer.entry);
            for (size_t i = 0; i < sizeof buffer.entry; i++)
                ASSERT_EQ(bytes[i], kHostFill) << "request -2, index " << index << ", wrote byte " << i;
        } else {
            EXPECT_EQ(buffer.entry.nameLength, strlen(buffer.entry.name)) << index;
        }
    }

    // Request -3, then request -1 again; the freed instance must have left nothing.
    void Recreate() {
        EXPECT_EQ(HostFreeInstance(), 1);
        haveInstance = false;
        ExpectNothingLeft("after request -3");
        dirCount = 0;
        if (Chance(30)) {
            // Without memory: a bounded message in the host's buffer, the slot untouched.
            int32_t size = Chance(20) ? Uniform(-5, 0) : Uniform(1, 40);
            char buffer[64 + kGuard];
            memset(buffer, kHostFill, sizeof buffer);
            HostFailAllocationAt(1);
            EXPECT_EQ(HostExtender(-1, buffer, size, nullptr), -1);
            HostClearFaults();
            EXPECT_EQ(HostInstance(), nullptr);
            size_t written = size > 0 ? std::min<size_t>(size - 1, strlen(kNoMemory)) : 0;
            if (size > 0) EXPECT_EQ(std::string(buffer, written + 1), std::string(kNoMemory, written) + '\0');
            for (size_t i = size > 0 ? written + 1 : 0; i < sizeof buffer; i++)
                ASSERT_EQ((uint8_t)buffer[i], kHostFill) << "request -1 with " << size << " characters wrote byte " << i;
            ExpectNothingLeft("after a failed request -1");
        }
        ASSERT_EQ(HostCreateInstance(), 9);
        haveInstance = true;
    }

    void Query() {
        int32_t request = Chance(70) ? Uniform(-10, 10) : static_cast<int32_t>(rng());
        int16_t code = static_cast<int16_t>(request & 0xFFFF);
        int32_t size = Chance(80) ? Uniform(-5, 300) : RandomInteger();
        char buffer[300 + kGuard];
        memset(buffer, kHostFill, sizeof buffer);
        bool withData = Chance(85);
        if (code == 2) {
            // A list of versions; its size never exceeds what the list holds.
            int32_t list[64];
            int32_t entries = Uniform(0, 64);
            bool offersTwo = false;
            for (int i = 0; i < entries; i++) {
                list[i] = Chance(10) ? 2 : static_cast<int32_t>(rng() % 8);
                offersTwo = offersTwo || list[i] == 2;
            }
            int32_t count = withData ? Uniform(-5, entries) : Uniform(-5, 64);
            bool expectTwo = false;
            for (int i = 0; withData && i < count; i++) expectTwo = expectTwo || list[i] == 2;
            EXPECT_EQ(HostQuery(request, withData ? list : nullptr, count), expectTwo ? 2 : -1) << "query 2, " << count;
            return;
        }
        int32_t got = HostQuery(request, withData ? buffer : nullptr, size);
        if (code != 1) {
            EXPECT_EQ(got, 0) << "query " << request;
            for (size_t i = 0; i < sizeof buffer; i++) ASSERT_EQ((uint8_t)buffer[i], kHostFill) << "query " << request;
            return;
        }
        EXPECT_EQ(got, 10100) << "query 1, size " << size;
        size_t written = withData && size > 0 ? std::min<size_t>(size - 1, strlen(kTitle)) + 1 : 0;
        if (written) EXPECT_EQ(std::string(buffer, written), std::string(kTitle, written - 1) + '\0') << "size " << size;
        for (size_t i = written; i < sizeof buffer; i++)
            ASSERT_EQ((uint8_t)buffer[i], kHostFill) << "query 1 with size " << size << " wrote byte " << i;
    }

    void ExpectNothingLeft(const char *when) {
        EXPECT_EQ(HostBlocksOutstanding(), 0) << when;
        EXPECT_EQ(HostSearchHandlesOpen(), 0) << when;
        EXPECT_EQ(HostNotifyHandlesOpen(), 0) << when;
    }

    // One request, of a kind chosen by weight: most of them KovraOpen with hostile texts.
    void OneCall() {
        calls++;
        int pick = Uniform(0, 99);
        if (pick < 40) return CallOpen();
        if (pick < 52) return CallWait();
        if (pick < 58) return CallVersion();
        if (pick < 63) return CallClose();
        if (pick < 78) return Query();
        if (pick < 88) return ReadEntry();
        int code = Uniform(-10, 100);
        switch (code) {
        case -1:
        case -3: return Recreate();
        case -2: return ReadEntry();
        case 10: return CallVersion();
        case 11: return CallOpen();
        case 12: return CallWait();
        case 13: return CallClose();
        default: return CallUnknown(code);
        }
    }
};

TEST_F(HostileInput, NoRequestBreaksTheExtender) {
    DWORD start = GetTickCount();
    // Every request code once, then random requests.
    for (int code = -10; code <= 100; code++) {
        calls++;
        if (code == -1 || code == -3) Recreate();
        else if (code == -2) ReadEntry();
        else if (code < 10 || code > 13) CallUnknown(code);
        ASSERT_TRUE(HostViolations().empty()) << "code " << code << "\n" << ViolationText();
    }
    for (int session = 0; session < kSessions; session++) {
        for (int i = 0; i < kCallsPerSession; i++) {
            OneCall();
            ASSERT_TRUE(HostViolations().empty()) << "call " << calls << "\n" << ViolationText();
            if (HasFatalFailure()) return;
        }
        Recreate();
        if (HasFatalFailure()) return;
    }
    std::string messages;
    for (const auto &m : byMessage) messages += " " + std::to_string(m.first) + "x" + std::to_string(m.second);
    printf("hostile input: %d calls (%d directories opened, %d error results:%s), no crash, no leak, %lu ms\n",
           calls, opened, errors, messages.c_str(), GetTickCount() - start);
}

// The host offers its interface versions in a list; with none given there is nothing to agree on.
TEST_F(HostileInput, InterfaceQueryWithoutAList) {
    for (int32_t size : {1, 2, 100}) EXPECT_EQ(HostQuery(2, nullptr, size), -1) << size;
}

}  // namespace
