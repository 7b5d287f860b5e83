// Ctrl+C for the script runner: the console handler raises a flag and remembers its thread for the join.
#include "interrupt.h"

#include <windows.h>

namespace {

const DWORD kHandlerJoinMs = 5000;  // longest the exit waits for the handler's thread to end

volatile LONG g_interrupted;
HANDLE volatile g_handlerThread;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    HANDLE self = nullptr;
    if (!g_handlerThread &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
        g_handlerThread = self;
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

}  // namespace

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0;
}

void ReleaseInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (HANDLE thread = g_handlerThread) {
        WaitForSingleObject(thread, kHandlerJoinMs);
        CloseHandle(thread);
        g_handlerThread = nullptr;
    }
}
