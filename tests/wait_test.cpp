// KovraWait through the shipped DLL: time-outs, bursts, the message pump, re-entry and system failures.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "monitor_fixture.h"

namespace {

using WaitLoop = MonitorTest;

DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

// Runs work on another thread after a delay, while the test thread waits in the DLL.
struct Later {
    std::thread thread;
    template <class Work>
    Later(DWORD delayMs, Work work) : thread([=] { Sleep(delayMs); work(); }) {}
    ~Later() { thread.join(); }
};

TEST_F(WaitLoop, WithoutADirectoryFailsAtOnce) {
    HostResult r = Wait(-1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value.text, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.");
}

TEST_F(WaitLoop, ZeroAndNegativeTimeOutsPoll) {
    EXPECT_OPENED(Open(dir));
    for (int timeout : {0, -5, -1000000}) {
        DWORD start = GetTickCount();
        HostResult r = Wait(timeout);
        EXPECT_LT(Elapsed(start), 1000u) << timeout;
        EXPECT_EQ(r.value.type, kHostTypeString);
        EXPECT_EQ(r.value.text, "") << timeout;
        EXPECT_EQ(static_cast<uint32_t>(r.raw.integer), 0xA5A5A5A5u) << "a string result leaves the integer alone";
    }
}

TEST_F(WaitLoop, EmptyReportInArrayForm) {
    EXPECT_OPENED(Open(dir));
    HostResult r = WaitArray(0);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.value.type, kHostTypeArray);
    const uint8_t header[12] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.arrayHeader, r.arrayHeader + 12), std::vector<uint8_t>(header, header + 12));
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].type, kHostTypeString);
    EXPECT_EQ(r.elements[0].text, "");
    for (int i = 1; i < 5; i++) {
        EXPECT_EQ(r.elements[i].type, kHostTypeInteger) << i;
        EXPECT_EQ(r.elements[i].integer, 0) << i;
    }
}

TEST_F(WaitLoop, ChangeReportArrayCarriesTheSameDescriptor) {
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    HostResult r = WaitArray(5000);
    const uint8_t header[12] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.arrayHeader, r.arrayHeader + 12), std::vector<uint8_t>(header, header + 12));
    EXPECT_EQ(r.raw.integer, *reinterpret_cast<const int32_t *>(header + 8));
}

TEST_F(WaitLoop, FiniteTimeOutEndsTheWait) {
    EXPECT_OPENED(Open(dir));
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(700), "");
    DWORD elapsed = Elapsed(start);
    EXPECT_GE(elapsed, 650u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(WaitLoop, DeadlineSurvivesTheTickCounterWrap) {
    EXPECT_OPENED(Open(dir));
    HostSetTickCount(0xFFFFFFFFu - 300);  // the DLL's clock wraps about 300 ms into the wait
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(1000), "");
    DWORD elapsed = Elapsed(start);
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 6000u);
}

TEST_F(WaitLoop, InfiniteWaitReturnsWithTheFirstChange) {
    EXPECT_OPENED(Open(dir));
    std::string path = In("late.txt");
    DWORD start = GetTickCount();
    {
        Later write(300, [path] { WriteTextFile(path, "x"); });
        EXPECT_EQ(NextPath(-1), path);
    }
    EXPECT_GE(Elapsed(start), 300u + 90u) << "the settle pause comes before the rescan";
}

TEST_F(WaitLoop, DeletionsAndUnmatchedFilesLetTheWaitGoOn) {
    WriteTextFile(In("doomed.txt"), "x");
    EXPECT_OPENED(Open(dir, 0, "*.txt"));
    std::string doomed = In("doomed.txt"), other = In("other.log"), wanted = In("wanted.txt");
    Later changes(200, [=] {
        DeleteFileA(doomed.c_str());
        Sleep(400);
        WriteTextFile(other, "x");
        Sleep(400);
        WriteTextFile(wanted, "x");
    });
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(-1), wanted);
    EXPECT_GE(Elapsed(start), 900u);
}

TEST_F(WaitLoop, QueuedChangesReturnWithoutWaitingEvenWithoutLimit) {
    EXPECT_OPENED(Open(dir));
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(), In("a.txt"));
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(-1), In("a.txt"));  // the second directory's record
    EXPECT_LT(Elapsed(start), 2000u);
}

TEST_F(WaitLoop, ChangesFoundByThePollQueueBehindEarlierOnes) {
    EXPECT_OPENED(Open(dir));
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(), In("a.txt"));
    WriteTextFile(In("b.txt"), "b");
    Sleep(300);  // let the notifications fire before the next call polls
    EXPECT_EQ(NextPath(-1), In("a.txt"));
    EXPECT_EQ(NextPath(0), In("b.txt"));
    EXPECT_EQ(NextPath(0), In("b.txt"));
    EXPECT_EQ(NextPath(0), "");
}

TEST_F(WaitLoop, TwoDirectoriesReportLowerIndexFirst) {
    MakeDirectory(In("one"));
    MakeDirectory(In("two"));
    EXPECT_OPENED(Open(In("two")));
    EXPECT_OPENED(Open(In("one")));
    WriteTextFile(In("one\\z.txt"), "1");
    WriteTextFile(In("two\\a.txt"), "2");
    EXPECT_EQ(NextPath(), In("two\\a.txt"));
    EXPECT_EQ(NextPath(), In("one\\z.txt"));
}

// Set by the burst below once its last write is done; the rescan's first search waits for it.
HANDLE burstDone;

void WaitForTheBurst() { WaitForSingleObject(burstDone, 10000); }

// Twenty writes that all come before the rescan reads the disk are one change: one report, and the
// notifications of the later writes, collected by the waits that follow, find nothing more to report.
TEST_F(WaitLoop, BurstOfWritesIsReportedOnce) {
    EXPECT_OPENED(Open(dir));
    std::string path = In("busy.txt");
    burstDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(burstDone, nullptr);
    HostRunBefore(kHookFindFirstFile, 1, WaitForTheBurst);
    WriteTextFile(path, "");
    {
        Later burst(0, [path] {
            for (int i = 0; i < 20; i++) {
                AppendTextFile(path, "line\n");
                Sleep(10);
            }
            SetEvent(burstDone);
        });
        EXPECT_EQ(NextPath(), path);
    }
    CloseHandle(burstDone);
    Sleep(300);
    EXPECT_EQ(NextPath(1000), "");
    EXPECT_EQ(NextPath(0), "");
}

TEST_F(WaitLoop, MessagesAreDispatchedAndTheWaitGoesOn) {
    HWND window = HostWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_OPENED(Open(dir));
    int before = HostMessagesDispatched();
    HostPostAfter(WM_USER + 1, 100);
    HostPostAfter(WM_QUIT, 250);
    HostPostAfter(WM_USER + 2, 400);
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(2000), "");
    EXPECT_GE(Elapsed(start), 1950u) << "a quit message does not end the wait";
    EXPECT_EQ(HostMessagesDispatched() - before, 3);
}

TEST_F(WaitLoop, MessagesDuringABurstAreDispatched) {
    HostWindow();
    EXPECT_OPENED(Open(dir));
    int before = HostMessagesDispatched();
    std::string path = In("busy.txt");
    {
        Later burst(100, [path] {
            for (int i = 0; i < 10; i++) {
                AppendTextFile(path, "line\n");
                Sleep(20);
            }
        });
        for (int i = 0; i < 5; i++) HostPostAfter(WM_USER + 3, 120 + 30 * i);
        EXPECT_EQ(NextPath(5000), path);
    }
    // Posts that a busy machine delayed past the wait are dispatched by the following polls.
    for (DWORD start = GetTickCount(); HostMessagesDispatched() - before < 5 && Elapsed(start) < 5000;) NextPath(100);
    EXPECT_EQ(HostMessagesDispatched() - before, 5);
}

std::string reentryDir;

void CloseFromWindow(UINT message) {
    if (message == WM_USER + 7) HostCall("kovraclose");
}

void OpenFromWindow(UINT message) {
    if (message == WM_USER + 8) HostCall("kovraopen", {reentryDir, 0, "", ""});
}

TEST_F(WaitLoop, CloseFromAWindowProcedureEndsTheWait) {
    HostWindow();
    EXPECT_OPENED(Open(dir));
    HostSetMessageHandler(CloseFromWindow);
    HostPostAfter(WM_USER + 7, 200);
    DWORD start = GetTickCount();
    HostResult r = Wait(-1);
    HostSetMessageHandler(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value.text, "");
    EXPECT_LT(Elapsed(start), 5000u);
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);
}

TEST_F(WaitLoop, OpenFromAWindowProcedureJoinsTheWait) {
    HostWindow();
    MakeDirectory(In("first"));
    MakeDirectory(In("second"));
    reentryDir = In("second");
    EXPECT_OPENED(Open(In("first")));
    HostSetMessageHandler(OpenFromWindow);
    HostPostAfter(WM_USER + 8, 100);
    std::string path = In("second\\x.txt");
    Later write(600, [path] { WriteTextFile(path, "x"); });
    HostResult r = Wait(-1);
    HostSetMessageHandler(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value.text, path);
}

// A window procedure that makes one script call during a wait, then writes the file the wait reports.
HostResult (*windowCall)();
HostResult windowResult;
std::string windowWrite;

void CallThenWriteFromWindow(UINT message) {
    if (message != WM_USER + 11) return;
    windowResult = windowCall();
    WriteTextFile(windowWrite, "x");
}

// The host gives a call made from a window procedure a host record, a string service and a context of its
// own. The wait goes on with its own: the host strings of the array it returns come from the service and
// context of the record the wait was called with.
TEST_F(WaitLoop, CallFromAWindowProcedureLeavesTheWaitItsOwnStringService) {
    HostWindow();
    MakeDirectory(In("second"));
    reentryDir = In("second");
    const struct {
        const char *what;
        HostResult (*call)();
        int32_t integer;
    } cases[] = {
        {"KovraVersion", [] { return HostCall("kovraversion"); }, 10100},
        {"KovraOpen", [] { return HostCall("kovraopen", {reentryDir, 0, "", ""}); }, 1},
    };
    EXPECT_OPENED(Open(dir));
    HostSetMessageHandler(CallThenWriteFromWindow);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        windowCall = c.call;
        windowResult = HostResult();
        windowWrite = In(std::string("after-") + c.what + ".txt");
        HostPostAfter(WM_USER + 11, 100);
        HostResult r = WaitArray(10000);
        EXPECT_EQ(windowResult.status, 0) << windowResult.value.text;
        EXPECT_EQ(windowResult.value.integer, c.integer);
        EXPECT_EQ(r.status, 0) << r.value.text;
        ASSERT_EQ(r.elements.size(), 5u);
        EXPECT_EQ(r.elements[0].text, windowWrite);
        EXPECT_EQ(r.elements[1].integer, 1);
        EXPECT_EQ(r.elements[2].integer, 1);
        EXPECT_EQ(r.elements[3].text.size(), 19u);
        EXPECT_EQ(r.elements[4].text.size(), 19u);
        EXPECT_TRUE(HostViolations().empty()) << ViolationText();
        EXPECT_EQ(NextPath(0), "");
    }
    HostSetMessageHandler(nullptr);
}

TEST_F(WaitLoop, FailedWaitIsNeverTakenForAHandle) {
    EXPECT_OPENED(Open(dir));
    HostFailCall(kHookMsgWaitForMultipleObjects, 1, ERROR_INVALID_HANDLE);
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(-1), "");
    EXPECT_LT(Elapsed(start), 10000u);
}

// Ends a wait that would otherwise never return, so that a blind directory fails the test instead of
// hanging it: a KovraClose from a window procedure ends any wait with the empty report.
void CloseOnWatchdog(UINT message) {
    if (message == WM_USER + 9) HostCall("kovraclose");
}

struct Watchdog {
    explicit Watchdog(DWORD delayMs) {
        HostWindow();
        HostSetMessageHandler(CloseOnWatchdog);
        HostPostAfter(WM_USER + 9, delayMs);
    }
    ~Watchdog() { HostSetMessageHandler(nullptr); }
};

// Opens a directory the way a network share is opened: the system keeps no change journal for it, so
// it is watched through its change notification alone.
HostResult OpenWithoutJournal(const std::string &directory) {
    HostFailCall(kHookCreateFileA, 1, ERROR_NOT_SUPPORTED);
    return HostCall("kovraopen", {directory, 0, "", ""});
}

TEST_F(WaitLoop, NotificationThatCannotBeReArmedIsReplaced) {
    EXPECT_OPENED(OpenWithoutJournal(dir));
    Watchdog watchdog(15000);
    HostFailCall(kHookFindNextChangeNotification, 1, ERROR_INVALID_HANDLE);
    WriteTextFile(In("a.txt"), "a");
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(3000), In("a.txt"));
    EXPECT_LT(Elapsed(start), 10000u);
    EXPECT_EQ(HostCalls(kHookFindFirstChangeNotificationA), 2) << "a new notification on the same path";
    EXPECT_EQ(HostNotifyHandlesOpen(), 1);
    std::string path = In("b.txt");
    Later write(300, [path] { WriteTextFile(path, "b"); });
    EXPECT_EQ(NextPath(-1), path) << "the new notification is waited on in the same and later calls";
}

TEST_F(WaitLoop, DirectoryWithoutANotificationIsPolledUntilOneCanBeOpened) {
    EXPECT_OPENED(OpenWithoutJournal(dir));
    Watchdog watchdog(20000);
    HostFailCall(kHookFindNextChangeNotification, 1, ERROR_INVALID_HANDLE);
    HostFailCall(kHookFindFirstChangeNotificationA, 1, ERROR_ACCESS_DENIED);
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(3000), In("a.txt"));
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);

    // Every later call tries to open one again; here that fails too, and the directory is polled.
    HostFailCall(kHookFindFirstChangeNotificationA, 1, ERROR_ACCESS_DENIED);
    std::string b = In("b.txt");
    DWORD start;
    {
        Later write(300, [b] { WriteTextFile(b, "b"); });
        start = GetTickCount();
        EXPECT_EQ(NextPath(-1), b);
    }
    EXPECT_LT(Elapsed(start), 300u + 1000u + 100u + 2500u) << "within the polling interval, the settle pause and a margin";
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);

    // A change made while the directory has no notification, then a call that can open one: the change is
    // found by the rescan that follows the new notification, and later changes signal again.
    WriteTextFile(In("c.txt"), "c");
    EXPECT_EQ(NextPath(3000), In("c.txt"));
    EXPECT_EQ(HostNotifyHandlesOpen(), 1);
    std::string d = In("d.txt");
    Later write(300, [d] { WriteTextFile(d, "d"); });
    EXPECT_EQ(NextPath(-1), d);
}

TEST_F(WaitLoop, CloseAndFreeHandleADirectoryWithoutANotification) {
    EXPECT_OPENED(OpenWithoutJournal(dir));
    MakeDirectory(In("second"));
    EXPECT_OPENED(OpenWithoutJournal(In("second")));
    HostFailCall(kHookFindNextChangeNotification, 1, ERROR_INVALID_HANDLE);
    HostFailCall(kHookFindFirstChangeNotificationA, 1, ERROR_ACCESS_DENIED);
    WriteTextFile(In("a.txt"), "a");
    EXPECT_EQ(NextPath(3000), In("a.txt"));
    EXPECT_EQ(HostNotifyHandlesOpen(), 1);
    EXPECT_OPENED(Close());
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);
    EXPECT_OPENED(OpenWithoutJournal(dir));
    HostFailCall(kHookFindNextChangeNotification, 1, ERROR_INVALID_HANDLE);
    HostFailCall(kHookFindFirstChangeNotificationA, 1, ERROR_ACCESS_DENIED);
    WriteTextFile(In("b.txt"), "b");
    EXPECT_EQ(NextPath(3000), In("b.txt"));
    EXPECT_EQ(HostNotifyHandlesOpen(), 0);
    // The fixture's request -3 now frees a directory that has no notification.
}

TEST_F(WaitLoop, FailedPollDuringTheCollectionEndsTheWait) {
    EXPECT_OPENED(Open(dir));
    Watchdog watchdog(15000);
    WriteTextFile(In("a.txt"), "a");
    HostFailCall(kHookMsgWaitForMultipleObjects, 2, ERROR_INVALID_HANDLE);  // the first poll after the signal
    DWORD start = GetTickCount();
    EXPECT_EQ(NextPath(-1), "");
    EXPECT_LT(Elapsed(start), 10000u);
    EXPECT_EQ(NextPath(0), In("a.txt")) << "the flagged directory is rescanned by the next call";
    EXPECT_EQ(NextPath(0), "");
}

// A window procedure that runs during the first collection poll writes into the directory of index 0.
std::string inputWrite;

void WriteWhenDispatched(UINT message) {
    if (message != WM_USER + 10) return;
    // Waits for the write's own notification, so the DLL's polls that follow can see theirs.
    std::string folder = inputWrite.substr(0, inputWrite.find_last_of('\\'));
    HANDLE seen = FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    WriteTextFile(inputWrite, "x");
    if (seen != INVALID_HANDLE_VALUE) {
        WaitForSingleObject(seen, 2000);
        FindCloseChangeNotification(seen);
    }
    Sleep(50);
}

void PostAtTheFirstPoll() { PostMessageA(HostWindow(), WM_USER + 10, 0, 0); }

TEST_F(WaitLoop, InputDuringTheCollectionIsDispatchedAndTheCollectionGoesOn) {
    HostWindow();
    MakeDirectory(In("low"));
    MakeDirectory(In("high"));
    EXPECT_OPENED(Open(In("low")));
    EXPECT_OPENED(Open(In("high")));
    inputWrite = In("low\\from-window.txt");
    HostSetMessageHandler(WriteWhenDispatched);
    WriteTextFile(In("high\\first.txt"), "x");
    Sleep(200);  // the signal of high is there before the wait starts
    int before = HostMessagesDispatched();
    HostRunBefore(kHookMsgWaitForMultipleObjects, 2, PostAtTheFirstPoll);
    EXPECT_EQ(NextPath(5000), inputWrite) << "both directories rescanned in one pass, the lower index first";
    EXPECT_EQ(HostMessagesDispatched() - before, 1) << "dispatched within the call";
    EXPECT_EQ(NextPath(0), In("high\\first.txt"));
    HostSetMessageHandler(nullptr);
}

// The notification covers the whole tree whatever the subdirectory flag: a write in a subdirectory created
// after KovraOpen causes a rescan, which finds nothing to report.
TEST_F(WaitLoop, WithoutSubdirectoriesAChangeBelowStillCausesARescan) {
    EXPECT_OPENED(Open(dir, 0));
    MakeDirectory(In("sub"));
    WriteTextFile(In("sub\\f.txt"), "1");
    EXPECT_EQ(NextPath(500), "");
    Sleep(200);
    EXPECT_EQ(NextPath(0), "");
    HostResetCounters();
    AppendTextFile(In("sub\\f.txt"), "2");
    EXPECT_EQ(NextPath(1500), "");
    EXPECT_GE(HostCalls(kHookFindFirstFile), 1) << "the write below the root woke the wait for a rescan";
}

TEST_F(WaitLoop, UnconvertibleTimeGivesTheFixedText) {
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    HostFailCall(kHookFileTimeToLocalFileTime, 1, ERROR_INVALID_PARAMETER);
    HostResult r = WaitArray(5000);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[3].text, "0000:00:00:00:00:00");
    EXPECT_EQ(r.elements[4].text.size(), 19u);
    EXPECT_NE(r.elements[4].text, "0000:00:00:00:00:00");
}

TEST_F(WaitLoop, FailedHostStringReportsTheSameChangeNextTime) {
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("a.txt"), "a");
    HostFailStringServiceAt(2);  // path, then the creation time
    HostResult r = WaitArray(5000);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.value.text, "1013: Winbatch Array processing error.");
    r = WaitArray(-1);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[0].text, In("a.txt"));
    EXPECT_EQ(NextPath(0), "");
}

// Local time texts of a known moment. CTest runs this case only under TZ=UTC and TZ=Asia/Tokyo, where
// the texts differ: a report that skipped the conversion to local time fails one of them.
TEST_F(WaitLoop, TimesAreLocal) {
    const char *zone = getenv("TZ");
    ASSERT_NE(zone, nullptr) << "run under TZ=UTC or TZ=Asia/Tokyo";
    std::string known = std::string(zone) == "UTC" ? "2003:01:07:00:03:04"
                        : std::string(zone) == "Asia/Tokyo" ? "2003:01:07:09:03:04" : "";
    ASSERT_NE(known, "") << zone;
    EXPECT_OPENED(Open(dir));
    WriteTextFile(In("t.txt"), "t");
    const unsigned long long moment = 0x01C2B5DFB8A5C000ull + 184ull * 10000000ull;  // 2003-01-07 00:03:04 UTC
    ASSERT_TRUE(SetFileTimes(In("t.txt"), moment, moment));
    HostResult r = WaitArray(5000);
    ASSERT_EQ(r.elements.size(), 5u);
    EXPECT_EQ(r.elements[3].text, known) << zone;
    EXPECT_EQ(r.elements[4].text, known) << zone;
}

}  // namespace
