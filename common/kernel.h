// System functions that some Windows versions lack.
#pragma once

#include <windows.h>

// A KERNEL32 function found at run time, so that the extender still loads where KERNEL32 lacks it (Windows XP
// has neither GetFileInformationByHandleEx nor GetFinalPathNameByHandleW); null where it is not there.
inline void *FindKernelFunction(const char *name) {
    HMODULE kernel = GetModuleHandleA("KERNEL32.dll");
    return kernel ? reinterpret_cast<void *>(GetProcAddress(kernel, name)) : nullptr;
}
