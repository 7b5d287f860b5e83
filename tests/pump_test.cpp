// KovraWait's message pump under load: a thread posts thousands of messages a second while changes come in.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "monitor_fixture.h"

namespace {

const UINT kFirstMessage = WM_APP;  // a message's id carries its sequence number, modulo kMessageSpan
const UINT kMessageSpan = 0x3FFF;
const int kPostsPerSecond = 5000;
const int kRounds = 10;
const DWORD kWaitMs = 10000;        // a change that does not come back within this is a failure
const DWORD kDrainMs = 10000;       // longest the last messages may take to be dispatched
// Settle pause plus rescan plus 50 ms is about 150 ms here; the bound leaves room for a busy shared machine,
// and still fails a pump that holds the change back while messages keep coming.
const double kMedianBoundMs = 400;
const double kLatencyBoundMs = 2000;

double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Counted inside the host's window procedure, on the test thread.
LONG g_received;
LONG g_outOfOrder;
double g_handlingMs;  // how long the window takes for each message

void CountInOrder(UINT message) {
    if (message < kFirstMessage || message >= kFirstMessage + kMessageSpan) return;
    for (double start = NowMs(); NowMs() - start < g_handlingMs;) {
    }
    if (message != kFirstMessage + static_cast<UINT>(g_received) % kMessageSpan) g_outOfOrder++;
    g_received++;
}

// Posts to the host window at a steady rate, in small batches, until stopped.
struct Poster {
    HWND window;
    volatile bool stop = false;
    LONG posted = 0, refused = 0;
    double started = 0, stopped = 0;
    std::thread thread;

    explicit Poster(HWND target) : window(target) { thread = std::thread([this] { Run(); }); }
    ~Poster() { Stop(); }

    void Run() {
        started = NowMs();
        while (!stop) {
            LONG due = static_cast<LONG>((NowMs() - started) * kPostsPerSecond / 1000);
            while (posted < due) {
                if (!PostMessageA(window, kFirstMessage + static_cast<UINT>(posted) % kMessageSpan, 0, 0)) {
                    refused++;
                    break;
                }
                posted++;
            }
            Sleep(1);
        }
        stopped = NowMs();
    }
    void Stop() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    double Rate() const { return posted * 1000.0 / (stopped - started); }
};

struct Latencies {
    std::vector<double> ms;
    double Median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double Max() const { return *std::max_element(ms.begin(), ms.end()); }
    double Min() const { return *std::min_element(ms.begin(), ms.end()); }
};

class PumpUnderLoad : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        g_received = g_outOfOrder = 0;
        g_handlingMs = 0;
        ASSERT_NE(HostWindow(), nullptr);
        HostSetMessageHandler(CountInOrder);
    }
    void TearDown() override {
        HostSetMessageHandler(nullptr);
        MonitorTest::TearDown();
    }

    // Rounds of: a file written from another thread after a pause, and the time until KovraWait returns it.
    Latencies MeasureRounds(const char *prefix, int *dispatchedDuringWaits, int rounds = kRounds) {
        Latencies latencies;
        for (int round = 0; round < rounds; round++) {
            std::string path = In(prefix + std::to_string(round) + ".txt");
            double written = 0;  // just before the write: its notification cannot come earlier
            std::thread writer([&] {
                Sleep(150 + 37 * round);
                written = NowMs();
                WriteTextFile(path, "x");
            });
            LONG before = g_received;
            std::string reported = NextPath(kWaitMs);
            double returned = NowMs();
            writer.join();
            *dispatchedDuringWaits += g_received - before;
            EXPECT_EQ(reported, path) << "round " << round;
            latencies.ms.push_back(returned - written);
        }
        return latencies;
    }
};

TEST_F(PumpUnderLoad, EveryMessageDispatchedAndChangesStillReturn) {
    EXPECT_OPENED(Open(dir, 0, "*.txt"));
    int idleDispatched = 0, loadDispatched = 0;
    Latencies idle = MeasureRounds("idle", &idleDispatched);

    Poster poster(HostWindow());
    Latencies load = MeasureRounds("load", &loadDispatched);
    poster.Stop();
    double drainStart = NowMs();
    while (g_received < poster.posted && NowMs() - drainStart < kDrainMs) NextPath(0);

    printf("pump: posted %ld at %.0f/s, dispatched %ld (%d during the change waits), refused %ld, out of order %ld; "
           "write to return under load min/median/max %.1f/%.1f/%.1f ms, without load %.1f/%.1f/%.1f ms\n",
           poster.posted, poster.Rate(), g_received, loadDispatched, poster.refused, g_outOfOrder, load.Min(),
           load.Median(), load.Max(), idle.Min(), idle.Median(), idle.Max());
    EXPECT_EQ(idleDispatched, 0);
    EXPECT_EQ(g_received, poster.posted) << "every posted message is dispatched";
    EXPECT_EQ(g_outOfOrder, 0) << "messages are dispatched in the order they were posted";
    EXPECT_EQ(poster.refused, 0);
    // On a machine busy with other work the poster gets less than its rate; the waits must still have had
    // messages coming all along (100 a wait is 500 a second and more).
    EXPECT_GE(loadDispatched, 100 * kRounds) << "the messages did not keep coming during the change waits";
    EXPECT_LT(load.Median(), kMedianBoundMs);
    EXPECT_LT(load.Max(), kLatencyBoundMs);
}

// A window that takes 0.3 ms for each message, while 5,000 a second are posted: the queue never empties while
// the posting goes on, yet each change comes back as soon as without the messages.
TEST_F(PumpUnderLoad, MessagesFasterThanTheWindowHandlesThemDoNotHoldBackAChange) {
    EXPECT_OPENED(Open(dir, 0, "*.txt"));
    g_handlingMs = 0.3;
    int dispatched = 0;
    Poster poster(HostWindow());
    Latencies load = MeasureRounds("slow", &dispatched, 5);
    poster.Stop();
    double drainStart = NowMs();
    while (g_received < poster.posted && NowMs() - drainStart < kDrainMs) NextPath(0);

    printf("slow window: posted %ld, dispatched %ld (%d during the change waits); write to return min/median/max "
           "%.1f/%.1f/%.1f ms\n", poster.posted, g_received, dispatched, load.Min(), load.Median(), load.Max());
    EXPECT_EQ(g_received, poster.posted) << "every posted message is dispatched";
    EXPECT_EQ(g_outOfOrder, 0) << "messages are dispatched in the order they were posted";
    EXPECT_EQ(poster.refused, 0);
    EXPECT_LT(load.Median(), kMedianBoundMs);
    EXPECT_LT(load.Max(), kLatencyBoundMs);
}

}  // namespace
