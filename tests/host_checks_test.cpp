// The test host's own tests: each check catches its fault, shown with small fake extenders.
#include "fixture.h"

namespace {

// Runs the test host against small fake modules and checks both sides of each host check: a faulty
// module must be noticed and a well-behaved one must leave no record. The plain tests walk the
// whole life of a module themselves: load, clear violations, create the instance, read the table,
// call, free, look at the counters, unload. The fixture tests start from a module that is already
// set up and only make calls. Violations, armed faults and the message handler live in the host,
// not in a test, so a test that provokes or sets them clears them again before it ends.
const uint32_t kFillWord = 0xA5A5A5A5u;

// The folder of this test program (where the DLLs are), without a trailing backslash.
std::string ProgramFolder() {
    char path[MAX_PATH];
    // The returned length excludes the terminator, so the string is built from the count and not
    // by searching for a zero byte.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\'));
}

// A folder of this process's own under the temp folder, for the fake's journal reads; removed at the end
// with the file the fake makes in it.
class ScratchFolder {
public:
    ScratchFolder() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // GetTempPathA ends its result with a backslash, so the name follows directly. The process
        // id keeps test programs running at the same time apart; within one process every object
        // gets the same path, so two must not be alive at once.
        path_ = std::string(temp) + "kovra-hostcheck-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchFolder() {
        // The file goes first because RemoveDirectoryA removes only an empty folder.
        DeleteFileA((path_ + "\\fkjournal.tmp").c_str());
        RemoveDirectoryA(path_.c_str());
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Overriding the module name is all it takes to run the fixture on the well-behaved fake, so the
// tests below call its functions without loading anything.
class FakeExtenderTest : public ExtenderTest {
protected:
    const char *ModuleName() const override { return "fake_extender.dll"; }
};

// ---- Checks against faulty modules (no fixture: these modules are expected to fail its checks) ----

// The host recorded exactly this violation, or none when it is empty.
void ExpectOnlyViolation(const char *violation) {
    // The count is checked beside the text so that a second, unexpected violation also fails the
    // test. The whole list is examined, so the caller must clear it after loading the module.
    if (*violation) {
        EXPECT_TRUE(HasViolation(violation)) << ViolationText();
        EXPECT_EQ(1u, HostViolations().size()) << ViolationText();
    } else {
        EXPECT_TRUE(HostViolations().empty()) << ViolationText();
    }
}

// The same sequence runs against both modules and c.wrong is the expected answer each time, so the
// test shows that the faults are found and also that a correct module raises none of them. The
// results of the calls must be right in both cases: the host has to restore the stack and carry on
// after each wrong return. With 4-byte stack slots, 12 bytes are three arguments and 40 bytes are
// ten.
TEST(HostChecks, WrongCallingConventionIsRecordedAndTheHostSurvives) {
    const struct {
        const char *module;
        bool wrong;
    } cases[] = {
        {"fake_extender.dll", false},
        {"fake_cdecl.dll", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_TRUE(HostLoad(c.module)) << ViolationText();
        // Starts the record after loading, so that only what the calls below provoke is judged.
        HostClearViolations();
        char title[32] = {};
        EXPECT_EQ(10100, HostQuery(1, title, sizeof title));
        EXPECT_STREQ("Fake extender", title);
        EXPECT_EQ(9, HostCreateInstance());
        EXPECT_TRUE(HostReadTable());
        // A call by name needs the table, so HostReadTable comes first. This is the only function
        // called here, hence the request 1002 expected below.
        HostResult r = HostCall("fkadd", {2, 40});
        EXPECT_EQ(42, r.value.integer);
        EXPECT_EQ(1, HostFreeInstance());
        EXPECT_EQ(c.wrong, HasViolation("WILExtenderQuery (request 1) left 12 bytes of arguments on the stack"));
        EXPECT_EQ(c.wrong, HasViolation("WILExtender2 (request -1) left 40 bytes of arguments on the stack"));
        EXPECT_EQ(c.wrong, HasViolation("WILExtender2 (request 1002) left 40 bytes"));
        EXPECT_EQ(c.wrong, HasViolation("WILExtender2 (request -3) left 40 bytes"));
        if (!c.wrong) EXPECT_TRUE(HostViolations().empty()) << ViolationText();
        HostUnload();
    }
    // The last module leaves its violations behind on purpose; they must not reach the next test.
    HostClearViolations();
}

// Each faulty module leaves exactly one kind of resource behind, and the other counters must stay
// at 0, so a leak counted under the wrong kind fails too. The counters are read after the instance
// is freed, when a correct module holds nothing.
TEST(HostChecks, LeaksOfBlocksAndHandlesAreCountedAfterFree) {
    const struct {
        const char *module;
        int blocks, searches, notifies;
    } cases[] = {
        {"fake_extender.dll", 0, 0, 0},
        {"fake_leakblock.dll", 1, 0, 0},
        {"fake_leaksearch.dll", 0, 1, 0},
        {"fake_leaknotify.dll", 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_TRUE(HostLoad(c.module)) << ViolationText();
        HostClearViolations();
        EXPECT_EQ(9, HostCreateInstance());
        EXPECT_EQ(1, HostFreeInstance());
        EXPECT_EQ(c.blocks, HostBlocksOutstanding());
        // Follows the block count: 0 blocks give 0 bytes, 1 block gives 16.
        EXPECT_EQ(16u * c.blocks, HostBytesOutstanding()) << "the leaked block has 16 bytes";
        EXPECT_EQ(c.searches, HostSearchHandlesOpen());
        EXPECT_EQ(c.notifies, HostNotifyHandlesOpen());
        // A leak shows only in the counters; it is not recorded as a violation, so a test that
        // wants to catch leaks must read them.
        EXPECT_TRUE(HostViolations().empty()) << ViolationText();
        HostUnload();
    }
}

// Cases 15 and 16 leave one file handle and one event handle open past the free, while 13 and 14
// end with none. Case 17 closes a handle that is not open: the call itself still succeeds with
// status 0 and hands back the system's error code as its value, and the host records the
// violation.
TEST(HostChecks, JournalHandlesAreCountedUntilClosedAndAStrayCloseIsRecorded) {
    const std::string folder = ProgramFolder();
    const struct {
        int what;
        int32_t result;
        int files, events;
        const char *violation;  // empty: none
    } cases[] = {
        {13, 1, 0, 0, ""},
        {14, 1, 0, 0, ""},
        {15, 1, 1, 0, ""},
        {16, 1, 0, 1, ""},
        {17, ERROR_INVALID_HANDLE, 0, 0, "CloseHandle of a handle that is not open"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(HostLoad("fake_extender.dll")) << ViolationText();
        HostClearViolations();
        // Counting depends on these imports being redirected to the host. Without this check the
        // cases that expect 0 open handles would pass even if nothing were being counted.
        for (const char *import : {"CreateFileA", "CreateEventA", "CloseHandle", "ReadDirectoryChangesW",
                                   "GetOverlappedResult"})
            EXPECT_TRUE(HostImportPatched(import)) << import;
        ASSERT_EQ(9, HostCreateInstance());
        ASSERT_TRUE(HostReadTable());
        HostResult r = HostCall("fksys", {c.what, folder});
        EXPECT_EQ(0, r.status) << MessageOf(r);
        EXPECT_EQ(c.result, r.value.integer);
        EXPECT_EQ(1, HostFreeInstance());
        EXPECT_EQ(c.files, HostFileHandlesOpen());
        EXPECT_EQ(c.events, HostEventHandlesOpen());
        ExpectOnlyViolation(c.violation);
        HostUnload();
    }
    HostClearViolations();
}

// Shows when damage is noticed. In cases 9 and 10 the block is freed and the damage is reported at
// GlobalFree; in case 11 the block is never freed, so the report comes from request -3 and the
// block is also counted as leaked. Case 8 is the control without damage.
TEST(HostChecks, WritesOutsideAHeapBlockAreRecorded) {
    const struct {
        int what;
        const char *violation;  // empty: none
        int leaked;
    } cases[] = {
        {8, "", 0},
        {9, "GlobalFree: the DLL wrote past the end of its block of 64 bytes", 0},
        {10, "GlobalFree: the DLL wrote before its block of 64 bytes", 0},
        {11, "request -3: the DLL wrote past the end of its block of 64 bytes", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(HostLoad("fake_extender.dll")) << ViolationText();
        HostClearViolations();
        ASSERT_EQ(9, HostCreateInstance());
        ASSERT_TRUE(HostReadTable());
        EXPECT_EQ(1, HostCall("fksys", {c.what}).value.integer);
        EXPECT_EQ(1, HostFreeInstance());
        EXPECT_EQ(c.leaked, HostBlocksOutstanding());
        ExpectOnlyViolation(c.violation);
        HostUnload();
    }
    HostClearViolations();
}

// One list element means one text, and that single use of the string service must yield four
// separate violations. The expected texts are fragments, since the context is followed by an
// address that changes. The call still returns status 0: the host records wrong arguments without
// failing the call.
TEST(HostChecks, WrongStringServiceArgumentsAreRecorded) {
    ASSERT_TRUE(HostLoad("fake_badservice.dll")) << ViolationText();
    HostClearViolations();
    ASSERT_EQ(9, HostCreateInstance());
    ASSERT_TRUE(HostReadTable());
    HostResult r = HostCall("fklist", {"x", 1});
    EXPECT_EQ(0, r.status);
    const char *expected[] = {"context 0x", "code 41", "4th argument", "5th and 6th arguments 1, 0"};
    for (const char *text : expected) EXPECT_TRUE(HasViolation(text)) << text << "\n" << ViolationText();
    EXPECT_EQ(4u, HostViolations().size()) << ViolationText();
    EXPECT_EQ(1, HostFreeInstance());
    HostUnload();
    HostClearViolations();
}

// ---- The host against a well-behaved module, through the fixture ----

TEST_F(FakeExtenderTest, TableIsReadWithTheInterpreterLayout) {
    ASSERT_EQ(9u, HostTable().size());
    const HostTableEntry *mix = TableEntry("fkmix");
    ASSERT_NE(nullptr, mix);
    EXPECT_EQ(1006, mix->id);
    EXPECT_EQ(2, mix->kind);
    EXPECT_EQ(0x10, mix->paramTypes[0]);
    EXPECT_EQ(3, mix->value[0]);   // required
    EXPECT_EQ(0, mix->value[1]);   // optional
    EXPECT_EQ(5, mix->nameLength);
    EXPECT_EQ(34, ConstantOf("fkconsta"));
    EXPECT_EQ(-2, ConstantOf("fkconstb"));
    // The lookup is case-sensitive, so the mixed-case spelling must find nothing.
    EXPECT_EQ(nullptr, TableEntry("fkEcho"));   // names are handed out lower-case
}

// A call by name converts each argument to the type in the table: "7" becomes 7, 8 becomes "8" and
// "-9" becomes -9. A call by code passes each argument as the kind it was given, so a text in an
// integer's place reaches the module unchanged and is refused.
TEST_F(FakeExtenderTest, ArgumentsAreMarshalledByParameterTypeOrByTheirOwnKind) {
    // fkmix takes (integer, text, integer) and fails on an argument of another type.
    const struct {
        bool byName;
        std::vector<HostArg> args;
        int32_t status;
        const char *text;
    } cases[] = {
        {true, {7, "abc", 9}, 0, "7|abc|9"},
        {true, {"7", 8, "-9"}, 0, "7|8|-9"},
        {false, {7, "abc", 9}, 0, "7|abc|9"},
        {false, {"7", 8, "9"}, -1, "argument type 1"},
        {false, {7, 8, 9}, -1, "argument type 2"},
    };
    for (const auto &c : cases) {
        HostResult r = c.byName ? HostCall("fkmix", c.args) : HostCallCode(1006, c.args);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(kHostTypeString, r.value.type);
        EXPECT_EQ(c.text, MessageOf(r));
        // Holds for the refused calls too: an error text arrives through one result callback, just
        // like a success.
        EXPECT_EQ(1, r.callbacks);
        EXPECT_EQ(kHostCallbackReturn, r.returned);
    }
}

// The raw result is what the module left behind, and the host fills it with a pattern beforehand.
// A field the module forgot to set can therefore be told from one it set to zero. For 2 + 3 only
// the type and the integer change; for a text the integer keeps the pattern.
TEST_F(FakeExtenderTest, ResultFieldsTheDllDoesNotWriteKeepThePattern) {
    HostResult sum = HostCall("fkadd", {2, 3});
    EXPECT_EQ(kHostTypeInteger, sum.raw.type);
    EXPECT_EQ(5, sum.raw.integer);
    EXPECT_EQ(kFillWord, sum.raw.pointer);
    const uint8_t *head = (const uint8_t *)&sum.raw;
    for (int i = 0; i < 8; i++) EXPECT_EQ(kHostFill, head[i]) << "byte " << i;

    HostResult echo = HostCall("fkecho", {"hi"});
    EXPECT_EQ(kHostTypeString, echo.raw.type);
    EXPECT_EQ(kFillWord, (uint32_t)echo.raw.integer);
}

// Both raw pointers are equal, so the second call has overwritten the first text in the module.
// The first result can still read "first" only because the host copied it during its own call.
TEST_F(FakeExtenderTest, TextResultIsCopiedBeforeTheNextCallReusesTheBuffer) {
    HostResult first = HostCall("fkecho", {"first"});
    HostResult second = HostCall("fkecho", {"second"});
    EXPECT_EQ("first", MessageOf(first));
    EXPECT_EQ("second", MessageOf(second));
    EXPECT_EQ(first.raw.pointer, second.raw.pointer);   // the module's one buffer
}

// Even positions hold texts and odd ones integers, so five elements have texts at 0, 2 and 4 and
// need 3 string service calls.
TEST_F(FakeExtenderTest, ArrayElementsAreDecodedFromTheStringServiceCopies) {
    HostResetCounters();
    HostResult r = HostCall("fklist", {"x", 5});
    EXPECT_EQ(kHostTypeArray, r.value.type);
    EXPECT_EQ(5, r.arrayHeader[0]);
    EXPECT_EQ(1, r.arrayHeader[10]);
    EXPECT_EQ((std::vector<std::string>{"x0", "1", "x2", "3", "x4"}), TextsOf(r));
    ASSERT_EQ(5u, r.elements.size());
    EXPECT_EQ(kHostTypeString, r.elements[0].type);
    EXPECT_EQ(kHostTypeInteger, r.elements[1].type);
    EXPECT_EQ(3, HostStringServiceCalls());   // the module reuses one buffer: the host copied each text
}

// Six elements hold three texts. Failing call 1 or 3 stops the list there, so the count equals
// nth; a failure set for call 4 is never reached and the list succeeds after 3 calls.
TEST_F(FakeExtenderTest, StringServiceFailsOnTheNthCallOnly) {
    const struct {
        int nth;
        int32_t status;
        int calls;
    } cases[] = {{1, -1, 1}, {3, -1, 3}, {4, 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nth);
        HostResetCounters();
        HostFailStringServiceAt(c.nth);
        HostResult r = HostCall("fklist", {"s", 6});   // 3 texts
        EXPECT_EQ(c.status, r.status);
        if (c.status) EXPECT_EQ("string service failed", MessageOf(r));
        EXPECT_EQ(c.calls, HostStringServiceCalls());
        // Needed for the last case: its failure is still waiting, and the first text of the next
        // list would be the fourth call.
        HostFailStringServiceAt(0);
        EXPECT_EQ(0, HostCall("fklist", {"s", 6}).status);   // a failure is spent, or cancelled
    }
}

// Runs through no callback, one and two; only one may pass without a violation. The list is
// cleared in each round because what n = 0 leaves would otherwise make n = 1 fail.
TEST_F(FakeExtenderTest, ResultCallbacksAreCountedAndOnlyOneIsAccepted) {
    for (int n = 0; n <= 2; n++) {
        SCOPED_TRACE(n);
        HostClearViolations();
        HostResult r = HostCall("fkcallbacks", {n});
        EXPECT_EQ(n, r.callbacks);
        EXPECT_EQ(n != 1, HasViolation("result callbacks, not 1")) << ViolationText();
    }
    HostClearViolations();
}

TEST_F(FakeExtenderTest, ErrorStatusAndMessageReachTheResult) {
    for (int32_t status : {-1, -3}) {
        HostResult r = HostCall("fkfail", {status});
        EXPECT_EQ(status, r.status);
        EXPECT_EQ("fkFail failed", MessageOf(r));
    }
}

// Each case calls three times: untouched, with the fault, and untouched again. The first call
// proves that the arguments work, so the failure comes from the fault, and the third that the
// fault is spent after one use.
TEST_F(FakeExtenderTest, InjectedFaultFailsOneCallWithTheChosenError) {
    const std::string folder = ProgramFolder();
    ScratchFolder scratch;
    const std::string pattern = folder + "\\*";
    const struct {
        HostHook hook;
        const char *import;
        int what;
        std::string text;
        DWORD error;
    } cases[] = {
        {kHookGlobalAlloc, "GlobalAlloc", 8, "", ERROR_NOT_ENOUGH_MEMORY},
        {kHookFindFirstFile, "FindFirstFileA", 1, pattern, ERROR_ACCESS_DENIED},
        {kHookFindNextFile, "FindNextFileA", 1, pattern, ERROR_NETWORK_BUSY},
        {kHookGetFullPathNameA, "GetFullPathNameA", 2, ".", ERROR_FILENAME_EXCED_RANGE},
        {kHookFindFirstChangeNotificationA, "FindFirstChangeNotificationA", 3, folder, ERROR_ACCESS_DENIED},
        {kHookFindNextChangeNotification, "FindNextChangeNotification", 3, folder, ERROR_INVALID_HANDLE},
        {kHookMsgWaitForMultipleObjects, "MsgWaitForMultipleObjects", 4, "", ERROR_INVALID_PARAMETER},
        {kHookFileTimeToLocalFileTime, "FileTimeToLocalFileTime", 5, "", ERROR_INVALID_PARAMETER},
        {kHookFileTimeToSystemTime, "FileTimeToSystemTime", 6, "", ERROR_INVALID_PARAMETER},
        {kHookCreateFileA, "CreateFileA", 13, folder, ERROR_ACCESS_DENIED},
        {kHookReadDirectoryChangesW, "ReadDirectoryChangesW", 18, scratch.Path(), ERROR_INVALID_FUNCTION},
        {kHookGetOverlappedResult, "GetOverlappedResult", 18, scratch.Path(), ERROR_OPERATION_ABORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.import);
        EXPECT_TRUE(HostImportPatched(c.import));
        HostResetCounters();
        EXPECT_EQ(0, HostCall("fksys", {c.what, c.text}).status);
        // The 1 counts from this moment, not from the counter reset: one call has already gone
        // through and it is the next that fails.
        HostFailCall(c.hook, 1, c.error);
        HostResult failed = HostCall("fksys", {c.what, c.text});
        EXPECT_EQ(-1, failed.status);
        // The fake reports the system's error code in decimal, so ERROR_NOT_ENOUGH_MEMORY reads
        // "error 8". This proves that the chosen code reached the module, not just that something
        // failed.
        EXPECT_EQ("error " + std::to_string(c.error), MessageOf(failed));
        EXPECT_EQ(0, HostCall("fksys", {c.what, c.text}).status);
        // At least 3 and not exactly 3, because one request may use an import several times, as a
        // directory search does with FindNextFileA.
        EXPECT_GE(HostCalls(c.hook), 3);
    }
}

// Faults for one import can be queued, and each import keeps its own count. GlobalAlloc is used in
// steps 0, 2, 4 and 5 and fails on its first and third use, which are steps 0 and 4, with 8 and
// 14. FileTimeToSystemTime is used in steps 1, 3 and 6 and fails on its second, step 3, with 5.
TEST_F(FakeExtenderTest, QueuedFaultsFireOnTheirOwnCalls) {
    HostResetCounters();
    HostFailCall(kHookGlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
    HostFailCall(kHookGlobalAlloc, 3, ERROR_OUTOFMEMORY);
    HostFailCall(kHookFileTimeToSystemTime, 2, ERROR_ACCESS_DENIED);
    const struct {
        int what;
        const char *message;   // empty: succeeds
    } calls[] = {
        {8, "error 8"}, {6, ""}, {8, ""}, {6, "error 5"}, {8, "error 14"}, {8, ""}, {6, ""},
    };
    int step = 0;
    for (const auto &c : calls) {
        SCOPED_TRACE(step++);
        HostResult r = HostCall("fksys", {c.what});
        EXPECT_EQ(*c.message ? -1 : 0, r.status);
        if (*c.message) EXPECT_EQ(c.message, MessageOf(r));
    }
    // Failed calls are counted as well: two of these four allocations were refused.
    EXPECT_EQ(4, HostAllocations());
    EXPECT_EQ(3, HostCalls(kHookFileTimeToSystemTime));
}

// A limit of 16 is too small for the 40-byte record, 4096 is ample and 0 sets no limit. The last
// case sets 16 and then clears the faults, which must lift the limit as well. A good read may
// report 38 bytes, since the 2 bytes that round the record up to a multiple of 4 need not be
// counted.
TEST_F(FakeExtenderTest, JournalBufferLimitMakesTheSystemOverflowTheRead) {
    // One created file is one record of 12 bytes plus its name ("fkjournal.tmp", 26 bytes): 40 in all.
    // An overflowed read gives 0 bytes on Windows; Wine 8 fails it with ERROR_NOTIFY_ENUM_DIR instead (the
    // journal tests play both forms against the DLL).
    ScratchFolder scratch;
    const struct {
        DWORD limit;
        bool clear;        // HostClearFaults after setting the limit
        bool overflow;     // else some record, at least 38 bytes
    } cases[] = {
        {0, false, false},
        {16, false, true},
        {4096, false, false},
        {16, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        HostSetJournalBufferLimit(c.limit);
        if (c.clear) HostClearFaults();
        HostResult r = HostCall("fksys", {18, scratch.Path()});
        if (c.overflow) {
            bool empty = r.status == 0 && r.value.integer == 0;
            EXPECT_TRUE(empty || MessageOf(r) == "error " + std::to_string(ERROR_NOTIFY_ENUM_DIR)) << MessageOf(r);
        } else {
            EXPECT_EQ(0, r.status) << MessageOf(r);
            EXPECT_GE(r.value.integer, 38);
        }
    }
    HostClearFaults();
}

// Taking the offset off again must give nearly the real count. Unsigned arithmetic keeps this
// right across the wrap: 0xFFFFFC18 is 1000 below 2^32, so the shifted count is the real one minus
// 1000. An offset that was not applied would show up as a difference as large as the offset
// itself.
TEST_F(FakeExtenderTest, TickCountIsShiftedByTheOffset) {
    const uint32_t kMarginMs = 10000;
    for (uint32_t offset : {0u, 0x80000000u, 0xFFFFFC18u}) {
        SCOPED_TRACE(offset);
        HostSetTickOffset(offset);
        HostResult r = HostCall("fksys", {7});
        uint32_t now = GetTickCount();
        uint32_t seen = (uint32_t)r.value.integer - offset;
        EXPECT_LT(now - seen, kMarginMs);
    }
}

// A module that relies on new memory being zero would read 0xCB here instead, so the mistake shows
// in its results.
TEST_F(FakeExtenderTest, FreshBlocksCarryAPatternNotZeros) {
    EXPECT_EQ(0xCB, HostCall("fksys", {12}).value.integer);
}

// The clock may run on after it is set, so the difference is checked and not equality. Starting at
// 0xFFFFFF00 it wraps after 256 ms; a reading of 0x10 would still give 272 elapsed.
TEST_F(FakeExtenderTest, ClockCanBeSetToAChosenCount) {
    for (uint32_t now : {0u, 0xFFFFFF00u}) {
        SCOPED_TRACE(now);
        HostSetTickCount(now);
        uint32_t seen = (uint32_t)HostCall("fksys", {7}).value.integer;
        EXPECT_LT(seen - now, 10000u);
    }
}

TEST_F(FakeExtenderTest, FullPathOverrideAppliesToOneCall) {
    const std::string longPath = "Z:\\" + std::string(258, 'a');   // 261 characters
    HostSetFullPathResult(longPath.c_str());
    HostResult tooLong = HostCall("fksys", {2, "x"});
    EXPECT_EQ(kHostTypeInteger, tooLong.value.type);
    // GetFullPathNameA reports the size it needs with the terminator when the buffer is too small:
    // 261 characters give 262. The fake passes that number on as an integer instead of a text.
    EXPECT_EQ(262, tooLong.value.integer);

    // No new override is set, so this call must get the system's own answer.
    HostResult real = HostCall("fksys", {2, "x"});
    EXPECT_EQ(kHostTypeString, real.value.type);
    EXPECT_NE(std::string::npos, MessageOf(real).find(":\\"));
    EXPECT_LT(MessageOf(real).size(), 260u);

    HostSetFullPathResult("C:\\over\\ride.txt");
    EXPECT_EQ("C:\\over\\ride.txt", MessageOf(HostCall("fksys", {2, "x"})));
    // Overridden calls count as well: two overridden and one real.
    EXPECT_EQ(3, HostCalls(kHookGetFullPathNameA));
}

// ---- The message window ----

UINT g_handled;

// Returns as soon as the message is handled; the limit matters only when it is not. The wait has
// no handles and serves as a sleep of at most 50 ms that input cuts short. The queue is then
// emptied completely, because the wait does not wake again for messages that were already seen and
// left there.
void PumpUntilHandled(UINT message, DWORD limitMs) {
    DWORD start = GetTickCount();
    while (g_handled != message && GetTickCount() - start < limitMs) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
}

TEST(HostWindow, DelayedPostIsDispatchedToTheHandler) {
    g_handled = 0;
    // Ignores messages below WM_USER, so that the system's own traffic to the window cannot
    // overwrite the awaited number.
    HostSetMessageHandler([](UINT message) { if (message >= WM_USER) g_handled = message; });
    ASSERT_NE(nullptr, HostWindow());
    HostResetCounters();
    HostPostAfter(WM_USER + 7, 20);
    PumpUntilHandled(WM_USER + 7, 5000);
    EXPECT_EQ(WM_USER + 7u, g_handled);
    EXPECT_GE(HostMessagesDispatched(), 1);
    HostSetMessageHandler(nullptr);
    EXPECT_TRUE(HostViolations().empty()) << ViolationText();
}

// The post is due after 300 ms and the pump runs for 700, so one that survived the unload would
// have time to arrive. When the test passes it takes the full 700 ms, since nothing ends the wait
// early.
TEST(HostWindow, UnloadCancelsPostsStillWaiting) {
    g_handled = 0;
    HostSetMessageHandler([](UINT message) { if (message >= WM_USER) g_handled = message; });
    ASSERT_NE(nullptr, HostWindow());
    HostPostAfter(WM_USER + 8, 300);
    HostUnload();
    PumpUntilHandled(WM_USER + 8, 700);
    EXPECT_EQ(0u, g_handled);
    HostSetMessageHandler(nullptr);
}

}  // namespace
