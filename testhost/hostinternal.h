// Shared by the test host's own files: the violation log, the lock, the call thunk and the import hooks.
#pragma once

#include "host.h"

// Appends a printf-style message to HostViolations(); safe from any thread.
void RecordViolation(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One lock for all state the DLL's threads may touch through the hooks.
void LockHost();
void UnlockHost();

// Pushes count 32-bit args (args[0] pushed last), calls fn, and stores in *espDelta how far ESP after
// the call is from ESP before the pushes (0 for a callee that pops its arguments). ESP is restored.
extern "C" uint32_t HostThunkCall(const void *fn, const uint32_t *args, int32_t count, int32_t *espDelta);

// Replaces the hooked functions in the module's import table.
void PatchImports(HMODULE module);
// Forgets the hooks' live sets, counters, faults and bends (a new module is about to load).
void ResetImportState();
// Counter reset of the import hooks (outstanding sets are kept).
void ResetImportCounters();
// Records a violation for every live block of the DLL whose guards were written into.
void CheckLiveBlocks(const char *when);
// Fault and bend reset of the import hooks.
void ClearImportFaults();

// Cancels posts still waiting and drops posted messages not yet dispatched.
void CancelPosts();
void ResetMessageCount();
