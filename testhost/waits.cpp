// The DLL's waits: MsgWaitForMultipleObjects, which the tests can fail.
#include "hooks.h"

DWORD WINAPI HookMsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms, DWORD mask) {
    DWORD error;
    if (TakeFault(kHookMsgWaitForMultipleObjects, &error)) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    return MsgWaitForMultipleObjects(count, handles, all, ms, mask);
}
