// Ctrl+C for the watch command and the script runner: the console handler raises a flag and remembers its
// thread for the join, or ends the process at once while a call that has nothing to save runs.
#include "interrupt.h"

#include <windows.h>

#include "exit_codes.h"

namespace {

const DWORD kHandlerJoinMs = 5000;  // longest the exit waits for the handler's thread to end
const int kLastWordsSize = 1024;

volatile LONG g_interrupted;
volatile LONG g_endAtOnce;
char g_lastWords[kLastWordsSize];
HANDLE volatile g_handlerThread;

void EndNow() {
    DWORD written = 0;
    int length = lstrlenA(g_lastWords);
    if (length > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_lastWords, (DWORD)length, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    HANDLE self = nullptr;
    if (!g_handlerThread &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
        g_handlerThread = self;
    InterlockedExchange(&g_interrupted, 1);
    if (InterlockedCompareExchange(&g_endAtOnce, 0, 0)) EndNow();
    return TRUE;
}

}  // namespace

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0;
}

bool EndAtOnceOnInterrupt(const char *lastWords) {
    lstrcpynA(g_lastWords, lastWords, kLastWordsSize);
    InterlockedExchange(&g_endAtOnce, 1);
    // A Ctrl+C whose handler ran before the line above found the mode off: the caller sees it here.
    if (!Interrupted()) return true;
    InterlockedExchange(&g_endAtOnce, 0);
    return false;
}

void EndNormallyOnInterrupt() {
    InterlockedExchange(&g_endAtOnce, 0);
}

void ReleaseInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (HANDLE thread = g_handlerThread) {
        WaitForSingleObject(thread, kHandlerJoinMs);
        CloseHandle(thread);
        g_handlerThread = nullptr;
    }
}
