// Linked into every test program: starts GoogleTest's own helper thread before the first test.
//
// GoogleTest starts a watcher thread the first time a thread uses SCOPED_TRACE. Started late, inside some
// test, that thread may still be starting up when a short program exits, and Wine can crash in its exit
// path then. Started here, before any test, it is long settled in its wait when the program ends.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

volatile LONG g_threadsAttached;

// Runs in every new thread of the program before its start routine.
void NTAPI CountThreadAttach(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_threadsAttached);
}

extern "C" {
__attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK g_countThreadAttach = CountThreadAttach;
}

class HelperThreadsFirst : public ::testing::Environment {
public:
    void SetUp() override {
        LONG before = g_threadsAttached;
        { SCOPED_TRACE("starts GoogleTest's watcher thread"); }
        for (int i = 0; i < 500 && g_threadsAttached == before; i++) Sleep(10);
        ASSERT_NE(g_threadsAttached, before) << "GoogleTest's watcher thread did not start";
    }
};

::testing::Environment *const g_helperThreadsFirst = ::testing::AddGlobalTestEnvironment(new HelperThreadsFirst);

}  // namespace
