// The two entry points' work: identification, the instance record's life, table reads and script calls.
#include "interface/dispatch.h"

#include "common/constants.h"
#include "common/heap.h"
#include "interface/messages.h"
#include "interface/table.h"
#include "monitor/dirset.h"
#include "monitor/wait.h"

// The housekeeping requests are negative; RunExtenderRequest takes every other number as the code
// of a script function.
enum { kRequestCreate = -1, kRequestTableEntry = -2, kRequestFree = -3 };
enum { kQueryIdentify = 1, kQueryInterface = 2 };

// Identification returns the version number whether or not there is a buffer for the title. The
// interface query returns kInterfaceVersion if the host's list of size numbers holds it, and -1 if
// not: a list of 1 and 2 gives 2, a list of 1 and 3 gives -1. Other requests give 0.
int32_t QueryExtender(int32_t request, void *data, int32_t size) {
    if (request == kQueryIdentify) {
        if (data && size > 0) LoadMessage(kMsgTitle, static_cast<char *>(data), size);
        return ReadVersionNumber(kQueryVersionLoadSize);
    }
    if (request == kQueryInterface) {
        const int32_t *offered = static_cast<const int32_t *>(data);  // no list offers nothing
        for (int32_t i = 0; offered && i < size; i++)
            if (offered[i] == kInterfaceVersion) return kInterfaceVersion;
        return -1;
    }
    return 0;
}

// Request -1. Without memory, leaves a short text in the host's buffer and returns -1.
static int32_t CreateInstance(ExtenderInstance **slot, char *buffer, int32_t size) {
    // Allocated directly and not through AllocBlock, which reports a failure into an instance, and
    // none exists yet. On failure the slot is left as it was.
    ExtenderInstance *instance = static_cast<ExtenderInstance *>(GlobalAlloc(GMEM_FIXED, sizeof(ExtenderInstance)));
    if (!instance) {
        if (buffer) {
            char text[kMessageLoadSize];
            LoadMessage(kMsgNoMemory, text, sizeof text);
            CopyBounded(buffer, size, text);
        }
        return -1;
    }
    // The block arrives uncleared, so the state that lasts from call to call gets its starting
    // values here; what belongs to a single call is set by ResetCallState.
    instance->changeQueue = nullptr;
    instance->dirCount = 0;
    instance->dirSetVersion = 0;
    instance->rootCheckTick = GetTickCount();
    instance->messagesLeft = 0;
    instance->idleListing = 0;
    for (int i = 0; i < kMaxDirectories; i++) {
        instance->dirs[i] = nullptr;
        // An unused place holds a null directory and INVALID_HANDLE_VALUE, not zero, as its
        // notification handle.
        instance->notifyHandles[i] = INVALID_HANDLE_VALUE;
    }
    *slot = instance;
    return kTableEntryCount;
}

// Request -3.
static int32_t FreeInstance(ExtenderInstance **slot) {
    ExtenderInstance *instance = *slot;
    // The slot is set to null after freeing, so a repeated request ends here, again with 1, and
    // frees nothing twice.
    if (!instance) return 1;
    // Must come before the block is freed, since the directories are reached through the instance.
    CloseAllDirectories(instance);
    FreeBlock(instance);
    *slot = nullptr;
    return 1;
}

// Runs before each script call, so that the result kind and error code of the last call cannot
// pass for those of this one. The string service and its context are read anew from the record the
// host passes with the call.
static void ResetCallState(ExtenderInstance *instance, void *hostRecord) {
    instance->resultKind = kResultNone;
    instance->errorCode = -1;
    instance->arrayResult.pointer = nullptr;
    const char *record = static_cast<const char *>(hostRecord);
    instance->stringService = *reinterpret_cast<StringService const *>(record + kHostRecordServiceOffset);
    instance->serviceContext = *reinterpret_cast<const uint32_t *>(record + kHostRecordContextOffset);
}

// Only the selector of KovraVersion and the second argument of KovraWait are optional, with 0
// standing in when count is too small. The other arguments are read without a look at count, so
// the host must supply them.
static void RunScriptFunction(ExtenderInstance *instance, int32_t code, const WilValue *args, int32_t count) {
    switch (code) {
    case kFnVersion: KovraVersion(instance, count >= 1 ? args[0].integer : 0); break;
    case kFnOpen: KovraOpen(instance, args[0].pointer, args[1].integer, args[2].pointer, args[3].pointer); break;
    case kFnWait: KovraWait(instance, args[0].integer, count >= 2 ? args[1].integer : 0); break;
    case kFnClose: CloseAllDirectories(instance); break;
    default: ReportError(instance, kMsgUnknownFunction, kStatusScriptError, "", "");
    }
}

// Writes the result into the host's record (only the fields its kind names) and returns the status.
static int32_t HandBackResult(const ExtenderInstance *instance, WilValue *result) {
    switch (instance->resultKind) {
    case kResultInteger:
        result->type = kTypeInteger;
        result->integer = instance->integerResult;
        return 0;
    case kResultString:
        result->type = kTypeString;
        result->pointer = instance->stringResult;
        return 0;
    case kResultArray:
        result->type = kTypeArray;
        result->arrayHeader = instance->arrayResult.arrayHeader;
        result->pointer = instance->arrayResult.pointer;
        return 0;
    // Every other kind goes back as an error: its text as the string value, and errorCode as the
    // status in place of 0.
    default:
        result->type = kTypeString;
        result->pointer = instance->stringResult;
        return instance->errorCode;
    }
}

// The three housekeeping requests return before the slot is read as an instance; a script call
// needs the instance that request -1 put there. The result record is filled before the callback
// runs, because the callback receives it, and the host gets the callback's return value, not the
// status itself.
int32_t RunExtenderRequest(int32_t request, uint32_t hostValue, ResultCallback callback, void *hostRecord,
                           ExtenderInstance **slot, void *data, int32_t number, WilValue *result) {
    switch (request) {
    case kRequestCreate: return CreateInstance(slot, static_cast<char *>(data), number);
    case kRequestTableEntry: return HandOutTableEntry(number, static_cast<TableEntry *>(data));
    case kRequestFree: return FreeInstance(slot);
    }
    ExtenderInstance *instance = *slot;
    ResetCallState(instance, hostRecord);
    RunScriptFunction(instance, request, static_cast<const WilValue *>(data), number);
    int32_t status = HandBackResult(instance, result);
    return callback(status, hostValue, hostRecord, result);
}
