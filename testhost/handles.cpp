// The handle sets the hooks keep, the DLL's events, and CloseHandle of its files and events.
#include "hooks.h"

#include <set>

namespace {

std::set<HANDLE> g_events;

}  // namespace

bool Track(std::set<HANDLE> &live, HANDLE handle, bool add) {
    LockHost();
    bool ok = true;
    if (add) live.insert(handle);
    else ok = live.erase(handle) == 1;
    UnlockHost();
    return ok;
}

bool IsLive(std::set<HANDLE> &live, HANDLE handle) {
    LockHost();
    bool live_ = live.count(handle) == 1;
    UnlockHost();
    return live_;
}

HANDLE WINAPI HookCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    DWORD error;
    if (TakeFault(kHookCreateEventA, &error)) {
        SetLastError(error);
        return NULL;
    }
    HANDLE event = CreateEventA(security, manualReset, initialState, name);
    DWORD saved = GetLastError();
    if (event) Track(g_events, event, true);
    SetLastError(saved);
    return event;
}

// A handle the host did not see opened is not handed to the system: it may be another owner's by now.
BOOL WINAPI HookCloseHandle(HANDLE handle) {
    if (!Track(g_files, handle, false) && !Track(g_events, handle, false)) {
        RecordViolation("CloseHandle of a handle that is not open (%p)", handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ForgetJournalReads(handle);
    return CloseHandle(handle);
}

void ResetEventState() {
    g_events.clear();
}

int HostEventHandlesOpen() {
    LockHost();
    int n = (int)g_events.size();
    UnlockHost();
    return n;
}
