// The DLL's clock and file times: GetTickCount with the offset the tests set, and the file-time conversions.
#include "hooks.h"

namespace {

uint32_t g_tickOffset = 0;
uint32_t g_searchTicks = 0;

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
    return GetTickCount() + g_tickOffset;
}

void ClearTimeFaults() {
    g_tickOffset = 0;
    g_searchTicks = 0;
}

void AdvanceClockForSearch() {
    LockHost();
    g_tickOffset += g_searchTicks;
    UnlockHost();
}

void HostSetSearchTicks(uint32_t ms) {
    LockHost();
    g_searchTicks = ms;
    UnlockHost();
}

void HostSetTickOffset(uint32_t offset) {
    LockHost();
    g_tickOffset = offset;
    UnlockHost();
}

void HostSetTickCount(uint32_t now) {
    HostSetTickOffset(now - GetTickCount());
}
