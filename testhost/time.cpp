// The DLL's clock and file times: GetTickCount with the offset the tests set, and the file-time conversions.
#include "hooks.h"

namespace {

uint32_t g_tickOffset = 0;
uint32_t g_searchTicks = 0;
int g_searchesTicked = -1;  // how many more searches take g_searchTicks; -1 for every one

}  // namespace

BOOL WINAPI HookFileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local) {
    DWORD error;
    if (TakeFault(kHookFileTimeToLocalFileTime, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return FileTimeToLocalFileTime(utc, local);
}

BOOL WINAPI HookFileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME system) {
    DWORD error;
    if (TakeFault(kHookFileTimeToSystemTime, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return FileTimeToSystemTime(time, system);
}

DWORD WINAPI HookGetTickCount() {
    // Unsigned addition wraps at 2^32, as the real counter does.
    return GetTickCount() + g_tickOffset;
}

void ClearTimeFaults() {
    g_tickOffset = 0;
    g_searchTicks = 0;
    g_searchesTicked = -1;
}

void AdvanceClockForSearch() {
    LockHost();
    // A count of 2 moves the clock on two searches and then rests at 0, which stops it; -1 is
    // never counted down, so it lasts.
    if (g_searchesTicked != 0) g_tickOffset += g_searchTicks;
    if (g_searchesTicked > 0) g_searchesTicked--;
    UnlockHost();
}

void HostSetSearchTicks(uint32_t ms, int count) {
    LockHost();
    g_searchTicks = ms;
    // Zero or a negative count means every search.
    g_searchesTicked = count > 0 ? count : -1;
    UnlockHost();
}

void HostSetTickOffset(uint32_t offset) {
    LockHost();
    g_tickOffset = offset;
    UnlockHost();
}

void HostSetTickCount(uint32_t now) {
    // The subtraction may wrap: for now 5 and a real count of 1000 the offset is 2^32 - 995, and
    // the sum gives 5 again. The clock then runs on from there.
    HostSetTickOffset(now - GetTickCount());
}
