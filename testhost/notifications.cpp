// The DLL's change notifications: FindFirstChangeNotificationA and the calls on its handles, the virtual
// tree's root watched at the real directory that stands for it.
#include "hooks.h"

#include <set>

namespace {

// The handles the DLL holds open: one goes in when a find succeeds and comes out when it is
// closed, so what remains shows a leak.
std::set<HANDLE> g_notifies;

}  // namespace

HANDLE WINAPI HookFindFirstChangeNotificationA(LPCSTR path, BOOL subtree, DWORD filter) {
    DWORD error;
    if (TakeFault(kHookFindFirstChangeNotificationA, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE notify = FindFirstChangeNotificationA(WatchPathFor(path).c_str(), subtree, filter);
    if (notify == INVALID_HANDLE_VALUE) NoteFailure(kHookFindFirstChangeNotificationA);
    // Track may change the last error, and the DLL must still see the one the system set.
    DWORD saved = GetLastError();
    if (notify != INVALID_HANDLE_VALUE) Track(g_notifies, notify, true);
    SetLastError(saved);
    return notify;
}

BOOL WINAPI HookFindNextChangeNotification(HANDLE notify) {
    DWORD error;
    if (TakeFault(kHookFindNextChangeNotification, &error)) {
        SetLastError(error);
        return FALSE;
    }
    // A stray handle is recorded but still passed on, so the DLL gets the system's own answer.
    if (!IsLive(g_notifies, notify))
        RecordViolation("FindNextChangeNotification on a handle that is not open (%p)", notify);
    return FindNextChangeNotification(notify);
}

BOOL WINAPI HookFindCloseChangeNotification(HANDLE notify) {
    // Taking the handle out first turns a second close away here, before the system sees a value
    // it may have given to something else.
    if (!Track(g_notifies, notify, false)) {
        RecordViolation("FindCloseChangeNotification of a handle that is not open (%p)", notify);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FindCloseChangeNotification(notify);
}

void ResetNotificationState() {
    g_notifies.clear();
}

int HostNotifyHandlesOpen() {
    LockHost();
    int n = (int)g_notifies.size();
    UnlockHost();
    return n;
}
