// The message pump of a wait: the thread's window messages are dispatched while the extender waits or walks.
#include "monitor/pump.h"

#include <windows.h>

#include "common/constants.h"
#include "interface/instance.h"

void DispatchMessagesKeepingCall(ExtenderInstance *instance) {
    StringService service = instance->stringService;
    uint32_t context = instance->serviceContext;
    DWORD start = GetTickCount();
    instance->messagesLeft = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
        if (GetTickCount() - start >= kDispatchSliceMs) {
            instance->messagesLeft = 1;
            break;
        }
    }
    instance->resultKind = kResultNone;
    instance->stringService = service;
    instance->serviceContext = context;
}
