// The module entry point and the two exports by which the interpreter drives the extender.
#include <windows.h>
#include <stdint.h>

#include "interface/dispatch.h"
#include "interface/messages.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void *reserved) {
    (void)reason;
    (void)reserved;
    moduleHandle = module;
    return TRUE;
}

// Request codes are 16-bit signed values passed in 32-bit arguments.
static int32_t RequestCode(uint32_t argument) { return static_cast<int16_t>(argument & 0xFFFF); }

extern "C" int32_t WINAPI WILExtenderQuery(uint32_t request, void *data, int32_t size) {
    return QueryExtender(RequestCode(request), data, size);
}

extern "C" int32_t WINAPI WILExtender2(uint32_t unused1, uint32_t unused2, uint32_t hostValue, uint32_t request,
                                       ResultCallback callback, void *hostRecord, void *slot, void *data,
                                       int32_t number, WilValue *result) {
    (void)unused1;
    (void)unused2;
    return RunExtenderRequest(RequestCode(request), hostValue, callback, hostRecord,
                              static_cast<ExtenderInstance **>(slot), data, number, result);
}
