// The test host's interpreter side: loads the extender, calls it, and answers its callbacks.
#include "hostinternal.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <set>

namespace {

// The interpreter's own record handed to every call: the string service at byte 16, its context at 20.
struct HostRecord {
    // ResetRecord leaves head and tail at the fill pattern, and CallExtender compares all 32 bytes
    // after the call, so a write to these unnamed bytes is reported too.
    uint8_t head[16];
    // Addresses travel as 32-bit numbers here and in the argument arrays, so the host works only
    // as a 32-bit process.
    uint32_t stringService;
    uint32_t context;
    uint8_t tail[8];
};
static_assert(sizeof(HostRecord) == 32, "host record is 32 bytes");
static_assert(offsetof(HostRecord, stringService) == 16, "string service at byte 16");
static_assert(offsetof(HostRecord, context) == 20, "string service context at byte 20");

// The context of the outermost call's string service; a call made during another (from a window procedure
// that a wait dispatches to) gets a record and a context of its own, one step further per level.
const uint32_t kServiceContext = 0x53525643;
const uint32_t kNestedContextStep = 0x01000000;
// Also the length of g_records: depths 0 to 3 are valid, and CallExtender refuses depth 4 before
// it would index past the array.
const int kNestingLimit = 4;           // calls in progress at once, the outermost included
const int32_t kServiceCode = 42;
// The end marker has to come at index 63 at the latest, so the longest table that reads without a
// violation has 63 entries.
const int kTableLimit = 64;            // HostReadTable gives up without an end marker by then
const size_t kTextLimit = 65536;       // longest text the host copies out of the DLL
const int kGuardBytes = 16;            // pattern bytes after a record the DLL fills
const int32_t kHostTypeReal = 32;      // the interpreter's real type: accepted, left in raw
const int32_t kRequestCreate = -1, kRequestEntry = -2, kRequestFree = -3;

// What the result callback and the string service need to know about the call in progress.
struct CallState {
    // Belongs to the caller of CallExtender and must outlive the call, since ResultCallback writes
    // into it.
    HostResult *result;
    // May be null when HostExtender was given no result record; a callback is then counted but not
    // decoded.
    HostValue *record;
    bool scriptCall;
    DWORD thread;
    int depth;                 // 0 for the outermost call
    HostRecord *hostRecord;    // the host record passed to this call
};

// A thread that already holds a critical section can enter it again, so RecordViolation may be
// called with the lock held. Each entry still needs its own leave.
CRITICAL_SECTION g_lock;
// Initialises the lock while this file's globals are constructed. Constructors of globals in other
// files run in no fixed order relative to this one, so they must not take the lock.
struct LockInit {
    LockInit() { InitializeCriticalSection(&g_lock); }
} g_lockInit;

std::vector<std::string> g_violations;

// Set together with g_query and g_extender once both exports are found, and cleared together with
// them in HostUnload.
HMODULE g_module;
const void *g_query;
const void *g_extender;
// The DLL gets the address of this slot with each WILExtender2 call and keeps its instance there
// between calls. The host itself only clears it, on load and unload.
void *g_slot;
HostRecord g_records[kNestingLimit];  // by depth: each call in progress has its own
int32_t g_created;                     // what request -1 returned last
std::vector<HostTableEntry> g_table;
// Points to the CallState on the stack of the innermost CallExtender, null when none runs. It is
// shared by all threads, which is how ResultCallback can notice a callback made on the wrong one.
CallState *g_call;

// A deque, because push_back leaves existing elements where they are: the c_str() addresses
// already given to the DLL stay valid, which a growing vector would not ensure.
std::deque<std::string> g_strings;     // the texts the string service handed out during the current script call
// The addresses of the texts in g_strings, so that DecodeResult can tell whether an array
// element's text came from the service.
std::set<uint32_t> g_stringAddresses;
int g_serviceCalls;
// Counts like g_serviceCalls, but HostResetCounters leaves it alone: g_serviceFailAt is an
// absolute value of this counter, and resetting it would postpone a failure already set up.
int g_serviceSeen;
int g_serviceFailAt;                   // value of g_serviceSeen whose call returns 0; 0 = none

// Folds only A to Z, whatever the locale; other bytes, such as those of accented letters, stay as
// they are.
std::string Lower(const char *text) {
    std::string s(text);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// Copies a 0-terminated text out of the DLL; false for a null or unreadable pointer.
bool CopyText(uint32_t address, std::string *out) {
    const char *text = (const char *)(uintptr_t)address;
    if (!text || IsBadStringPtrA(text, kTextLimit)) return false;
    // strnlen bounds the copy, so a text without a terminator within the limit is cut at 65536
    // characters.
    out->assign(text, strnlen(text, kTextLimit));
    return true;
}

void Fill(void *record, size_t bytes) {
    memset(record, kHostFill, bytes);
}

bool IsFill(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (bytes[i] != kHostFill) return false;
    return true;
}

// An unreadable text is reported and item->text keeps what it held, empty for a fresh item, so
// decoding can go on.
void DecodeItem(const HostValue &v, HostItem *item, const char *what) {
    item->type = v.type;
    item->integer = v.integer;
    if (v.type == kHostTypeString && !CopyText(v.pointer, &item->text))
        RecordViolation("%s: type 2 with an unreadable text pointer 0x%08x", what, v.pointer);
}

// Decodes the result record at callback time, while texts it points to are still the DLL's current ones.
void DecodeResult(const HostValue &v, HostResult *r) {
    DecodeItem(v, &r->value, "result");
    // A failed call has to hand over its error as a text.
    if (r->status != 0 && v.type != kHostTypeString)
        RecordViolation("error status %d with a result of type %d, not a text", r->status, v.type);
    if (v.type == kHostTypeInteger || v.type == kHostTypeString || v.type == kHostTypeReal) return;
    if (v.type != kHostTypeArray) {
        RecordViolation("result of unknown type %d", v.type);
        return;
    }
    // For an array the record itself is the header: the element count is in its first two bytes,
    // and the element address is read from v.pointer below.
    memcpy(r->arrayHeader, &v, sizeof r->arrayHeader);
    uint16_t count;
    memcpy(&count, r->arrayHeader, sizeof count);
    if (r->arrayHeader[10] == 0 || r->arrayHeader[11] != 0)
        RecordViolation("array header: dimension count %u, byte 11 is %u", r->arrayHeader[10], r->arrayHeader[11]);
    // An empty array is accepted without a look at its element pointer, which may therefore be
    // null.
    if (count == 0) return;
    const HostValue *elements = (const HostValue *)(uintptr_t)v.pointer;
    // Checks the whole extent once, before the loop reads it: 3 elements of 20 bytes make 60 bytes
    // that must be readable.
    if (!elements || IsBadReadPtr(elements, count * sizeof(HostValue))) {
        RecordViolation("array of %u elements with an unreadable element pointer 0x%08x", count, v.pointer);
        return;
    }
    for (uint16_t i = 0; i < count; i++) {
        const HostValue &e = elements[i];
        HostItem item;
        char what[48];
        snprintf(what, sizeof what, "array element %u", i);
        DecodeItem(e, &item, what);
        // Only array elements are held to this; a text returned as the plain result may lie in the
        // DLL's own memory.
        if (e.type == kHostTypeString && !g_stringAddresses.count(e.pointer))
            RecordViolation("array element %u: text 0x%08x did not come from the string service", i, e.pointer);
        if (e.type != kHostTypeString && e.type != kHostTypeInteger)
            RecordViolation("array element %u of type %d", i, e.type);
        // Added even after a violation, so that positions in r->elements match those in the DLL's
        // array.
        r->elements.push_back(item);
    }
}

// Called by the DLL while CallExtender is on the stack; g_call says where the result goes and what
// the arguments should be. A wrong argument is reported but does not stop the remaining checks,
// and the return value is the same on each path.
int32_t __stdcall ResultCallback(int32_t status, uint32_t hostValue, void *hostRecord, HostValue *result) {
    CallState *call = g_call;
    if (!call) {
        RecordViolation("result callback outside a call into the extender");
        return kHostCallbackReturn;
    }
    if (!call->scriptCall) RecordViolation("result callback during an instance or table request");
    if (GetCurrentThreadId() != call->thread) RecordViolation("result callback from another thread");
    if (hostValue != kHostValueArgument)
        RecordViolation("result callback: host value 0x%08x, not the 0x%08x passed in", hostValue, kHostValueArgument);
    if (hostRecord != call->hostRecord)
        RecordViolation("result callback: host record %p is not the one passed to the call in progress", hostRecord);
    if (result != call->record) RecordViolation("result callback: result record %p is not the host's", (void *)result);
    HostResult *r = call->result;
    // The count goes up first, so a second callback shows in r->callbacks, where RunScriptCall
    // reports it, yet does not overwrite the first result.
    if (++r->callbacks > 1 || !call->record) return kHostCallbackReturn;
    r->status = status;
    if (status != 0 && status != -1 && status != -3) RecordViolation("result callback with status %d", status);
    // Reads the host's own record, not the pointer the DLL passed, so a wrong pointer reported
    // above is not followed.
    DecodeResult(*call->record, r);
    return kHostCallbackReturn;
}

// Depth 0 gives 0x53525643 and depth 2 gives 0x55525643, so the top byte tells the level in a
// violation text.
uint32_t ContextAt(int depth) { return kServiceContext + (uint32_t)depth * kNestedContextStep; }

// The string service of one host record: the outermost call's (nested false) or a nested call's. Each use
// must come from the call in progress, with the service and context of that call's own record: a call
// that dispatched messages must go on with its own, not with those of a call made meanwhile.
uint32_t ServeString(bool nested, uint32_t context, int32_t code, const char *text, const char *empty,
                     int32_t zero1, int32_t zero2) {
    const CallState *call = g_call;
    if (!call) {
        RecordViolation("string service called outside a call into the extender");
    } else {
        // Nested calls at depths 1 to 3 share NestedStringService, so only the context tells them
        // apart; the function check below separates just outermost from nested.
        if (context != call->hostRecord->context)
            RecordViolation("string service: context 0x%08x, not the 0x%08x of the host record of the call in progress "
                            "(depth %d)", context, call->hostRecord->context, call->depth);
        const char *owner = nested ? "a nested call's" : "the outermost call's";
        const char *during = call->depth > 0 ? "a nested call" : "the outermost call";
        if (nested != (call->depth > 0))
            RecordViolation("string service of %s host record called during %s", owner, during);
    }
    if (code != kServiceCode) RecordViolation("string service: code %d, not 42", code);
    if (!empty || IsBadStringPtrA(empty, 1) || empty[0]) RecordViolation("string service: 4th argument is not an empty text");
    if (zero1 != 0 || zero2 != 0) RecordViolation("string service: 5th and 6th arguments %d, %d, not zero", zero1, zero2);
    LockHost();
    // Counted before the text is looked at, so a use that is made to fail or brings an unreadable
    // pointer counts as well.
    g_serviceCalls++;
    g_serviceSeen++;
    bool fail = g_serviceFailAt != 0 && g_serviceSeen == g_serviceFailAt;
    // The failure strikes once: the use after it is served normally.
    if (fail) g_serviceFailAt = 0;
    UnlockHost();
    if (fail) return 0;
    std::string copy;
    if (!CopyText((uint32_t)(uintptr_t)text, &copy)) {
        RecordViolation("string service: unreadable text pointer %p", (const void *)text);
        return 0;
    }
    LockHost();
    g_strings.push_back(copy);
    // Must be the address of the stored string, not of the local copy, which is gone when this
    // function returns.
    uint32_t address = (uint32_t)(uintptr_t)g_strings.back().c_str();
    g_stringAddresses.insert(address);
    UnlockHost();
    return address;
}

uint32_t __cdecl StringService(uint32_t context, int32_t code, const char *text, const char *empty, int32_t zero1,
                               int32_t zero2) {
    return ServeString(false, context, code, text, empty, zero1, zero2);
}

// A function of its own, so that the address the DLL calls shows which kind of host record it took
// the service from.
uint32_t __cdecl NestedStringService(uint32_t context, int32_t code, const char *text, const char *empty, int32_t zero1,
                                     int32_t zero2) {
    return ServeString(true, context, code, text, empty, zero1, zero2);
}

// Both must be emptied together: an address left in the set could later be reused by other memory
// and pass for a service text.
void ReleaseHostStrings() {
    LockHost();
    g_strings.clear();
    g_stringAddresses.clear();
    UnlockHost();
}

// delta: ESP after the call minus ESP before the pushes; a callee-pops export leaves 0.
void RecordStackViolation(const char *name, int32_t request, int32_t delta, int argumentBytes) {
    // An extender that pops none of its 40 bytes gives delta -40 and is reported as leaving 40
    // bytes.
    if (delta < 0)
        RecordViolation("%s (request %d) left %d bytes of arguments on the stack: wrong calling convention "
                        "(it must pop its %d bytes)", name, request, -delta, argumentBytes);
    else
        RecordViolation("%s (request %d) popped %d bytes more than its arguments: wrong calling convention",
                        name, request, delta);
}

void ResetRecord(int depth) {
    HostRecord &record = g_records[depth];
    Fill(&record, sizeof record);
    record.stringService = (uint32_t)(uintptr_t)(depth == 0 ? StringService : NestedStringService);
    record.context = ContextAt(depth);
}

// Calls WILExtender2 through the thunk with the host's slot and the host record of the call's depth;
// callbacks land in *into.
int32_t CallExtender(int32_t request, void *data, int32_t number, HostValue *result, HostResult *into, bool script) {
    // A refused call returns 0 with no callback made, here and at the nesting limit.
    if (!g_extender) {
        RecordViolation("WILExtender2 called with no module loaded");
        return 0;
    }
    CallState *outer = g_call;
    int depth = outer ? outer->depth + 1 : 0;
    if (depth == kNestingLimit) {
        RecordViolation("WILExtender2 (request %d) called with %d calls in progress", request, depth);
        return 0;
    }
    ResetRecord(depth);
    HostRecord &record = g_records[depth];
    CallState state{into, result, script, GetCurrentThreadId(), depth, &record};
    // Has to be set before the thunk runs, since ResultCallback and ServeString find the call
    // through it.
    g_call = &state;
    HostRecord before = record;
    // The ten arguments in the order of the export's parameters, 4 bytes each: the 40 in
    // _WILExtender2@40.
    uint32_t args[10] = {0,
                         0,
                         kHostValueArgument,
                         (uint32_t)request,
                         (uint32_t)(uintptr_t)ResultCallback,
                         (uint32_t)(uintptr_t)&record,
                         (uint32_t)(uintptr_t)&g_slot,
                         (uint32_t)(uintptr_t)data,
                         (uint32_t)number,
                         (uint32_t)(uintptr_t)result};
    int32_t delta = 0;
    int32_t returned = (int32_t)HostThunkCall(g_extender, args, 10, &delta);
    // Callbacks belong to the outer call again from here on, or to none if this was the outermost.
    g_call = outer;
    if (delta != 0) RecordStackViolation("WILExtender2", request, delta, 40);
    // Calls nested in this one use other elements of g_records, so they cause no difference here.
    if (memcmp(&before, &record, sizeof before) != 0) {
        RecordViolation("WILExtender2 (request %d) wrote into the host record", request);
        record = before;
    }
    return returned;
}

bool IsInstanceRequest(int32_t request) {
    return request == kRequestCreate || request == kRequestEntry || request == kRequestFree;
}

// Each byte holds two parameter types, the even index in the low half. With a first byte of 0x10,
// parameter 0 has type 0 and is not a text, while parameter 1 has type 1 and is. Parameters beyond
// the array count as not text.
bool ParamIsText(const HostTableEntry &entry, size_t i) {
    if (i >= 2 * sizeof entry.paramTypes) return false;
    uint8_t byte = entry.paramTypes[i / 2];
    return ((i % 2 == 0) ? (byte & 0x0F) : (byte >> 4)) == 1;
}

// One script call: marshals the arguments (by the entry's parameter types, or by their own kind), calls,
// and checks that the DLL touched only what it may.
HostResult RunScriptCall(int32_t code, const std::vector<HostArg> &args, const HostTableEntry *entry) {
    size_t n = args.size();
    // At least one record, so that a call without arguments still passes a usable address; the
    // count passed is 0 all the same.
    std::vector<HostValue> records(n ? n : 1);
    Fill(records.data(), records.size() * sizeof(HostValue));
    std::deque<std::string> texts;     // a deque: the texts' addresses stay put while it grows
    // Separate copies of the texts, since the DLL receives the address of the originals and could
    // change them in place.
    std::vector<std::string> sent(n);
    for (size_t i = 0; i < n; i++) {
        const HostArg &a = args[i];
        bool asText = entry ? ParamIsText(*entry, i) : a.isText;
        if (asText) {
            // Converts to what the table asks for: the integer 42 goes out as "42". The other way
            // round, strtol turns "12abc" into 12 and a text without leading digits into 0.
            texts.push_back(a.isText ? a.text : std::to_string(a.integer));
            sent[i] = texts.back();
            records[i].type = kHostTypeString;
            records[i].pointer = (uint32_t)(uintptr_t)texts.back().c_str();
        } else {
            records[i].type = kHostTypeInteger;
            records[i].integer = a.isText ? (int32_t)strtol(a.text.c_str(), nullptr, 10) : a.integer;
        }
    }
    std::vector<HostValue> before = records;
    struct {
        HostValue value;
        uint8_t guard[kGuardBytes];
    } out;
    Fill(&out, sizeof out);

    HostResult r;
    r.returned = CallExtender(code, records.data(), (int32_t)n, &out.value, &r, true);
    // Taken whether or not a callback came; bytes the DLL did not write still show the fill
    // pattern.
    r.raw = out.value;
    // The result's texts are copied by now. Like the interpreter once a script drops its values, the host
    // lets go of the strings it made, so that a long run does not grow; a nested call keeps the outer ones.
    if (!g_call) ReleaseHostStrings();

    if (!IsFill(out.guard, sizeof out.guard)) RecordViolation("call %d wrote past the 20-byte result record", code);
    for (size_t i = 0; i < n; i++) {
        // The record is compared first, and its text only if the record is unchanged, so a pointer
        // the DLL overwrote is never followed.
        if (memcmp(&before[i], &records[i], sizeof(HostValue)) != 0)
            RecordViolation("call %d wrote into argument %u", code, (unsigned)(i + 1));
        else if (records[i].type == kHostTypeString && strcmp((const char *)(uintptr_t)records[i].pointer, sent[i].c_str()) != 0)
            RecordViolation("call %d changed the text of argument %u", code, (unsigned)(i + 1));
    }
    if (r.callbacks != 1) RecordViolation("call %d made %d result callbacks, not 1", code, r.callbacks);
    // Without a callback there is no callback value to hand on, so the return value is then not
    // judged.
    if (r.callbacks > 0 && r.returned != kHostCallbackReturn)
        RecordViolation("call %d returned %d, not the callback's %d", code, r.returned, kHostCallbackReturn);
    return r;
}

}  // namespace

void LockHost() {
    EnterCriticalSection(&g_lock);
}

void UnlockHost() {
    LeaveCriticalSection(&g_lock);
}

// Notes the problem and returns; the caller decides whether to go on. The text is formatted before
// the lock is taken and cut to 511 characters.
void RecordViolation(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LockHost();
    g_violations.push_back(text);
    UnlockHost();
}

// Refers to the live list, not a copy: later violations and HostClearViolations change what the
// caller sees.
const std::vector<std::string> &HostViolations() {
    return g_violations;
}

void HostClearViolations() {
    LockHost();
    g_violations.clear();
    UnlockHost();
}

// Starts from a clean slate: a module still loaded is released, then counters, strings and table
// are cleared before the DLL's own start code runs. The table stays empty until HostReadTable is
// called, which HostCall depends on.
bool HostLoad(const char *dllName) {
    if (g_module) HostUnload();
    ResetImportState();
    ResetMessageCount();
    g_strings.clear();
    g_stringAddresses.clear();
    g_serviceCalls = g_serviceSeen = g_serviceFailAt = 0;
    g_table.clear();
    g_slot = nullptr;
    g_created = 0;

    HMODULE module = LoadLibraryA(dllName);
    if (!module) {
        RecordViolation("LoadLibraryA(%s) failed: error %lu", dllName, GetLastError());
        return false;
    }
    // The number after @ in a stdcall export name is the size of its arguments: 3 of 4 bytes here,
    // 10 for the other.
    const void *query = (const void *)GetProcAddress(module, "_WILExtenderQuery@12");
    const void *extender = (const void *)GetProcAddress(module, "_WILExtender2@40");
    if (!query || !extender) {
        // Names one missing export; if both are missing it is the query.
        RecordViolation("%s lacks the export %s", dllName, query ? "_WILExtender2@40" : "_WILExtenderQuery@12");
        FreeLibrary(module);
        return false;
    }
    // Assigned only now, so a load that failed leaves the pointers null and later calls are
    // reported instead of made.
    g_module = module;
    g_query = query;
    g_extender = extender;
    // Comes after LoadLibraryA has returned, so the DLL's entry point has already run with its
    // imports unpatched.
    PatchImports(module);
    return true;
}

// Does not send request -3; to have the DLL free its instance, call HostFreeInstance before this.
void HostUnload() {
    CancelPosts();
    if (g_module) FreeLibrary(g_module);
    g_module = nullptr;
    // With these null, HostQuery and CallExtender record a violation and return 0 rather than jump
    // into code no longer loaded.
    g_query = g_extender = nullptr;
    g_slot = nullptr;
}

HMODULE HostModule() {
    return g_module;
}

// Sets no CallState, so a result callback made from a query is reported unless an extender call is
// also in progress.
int32_t HostQuery(int32_t request, void *data, int32_t size) {
    if (!g_query) {
        RecordViolation("WILExtenderQuery called with no module loaded");
        return 0;
    }
    uint32_t args[3] = {(uint32_t)request, (uint32_t)(uintptr_t)data, (uint32_t)size};
    int32_t delta = 0;
    int32_t returned = (int32_t)HostThunkCall(g_query, args, 3, &delta);
    if (delta != 0) RecordStackViolation("WILExtenderQuery", request, delta, 12);
    return returned;
}

// The raw entry for requests of the test's own making. Callbacks are still checked, but their
// decoded result is dropped with scratch; the caller sees only the return value and its own
// record.
int32_t HostExtender(int32_t request, void *data, int32_t number, HostValue *result) {
    HostResult scratch;
    return CallExtender(request, data, number, result, &scratch, !IsInstanceRequest(request));
}

// Sends request -1, whose answer must be positive, taken as the number of table entries, or -1
// with a message in the buffer. A null buffer is replaced by a local one, so the message can be
// checked even if the caller does not want it.
int32_t HostCreateInstance(char *buffer, int32_t size) {
    char local[512] = {};
    if (!buffer) {
        buffer = local;
        size = sizeof local;
    }
    HostValue scratch;
    Fill(&scratch, sizeof scratch);
    HostResult ignored;
    int32_t returned = CallExtender(kRequestCreate, buffer, size, &scratch, &ignored, false);
    // Kept for HostReadTable, which compares it with the number of entries it finds.
    g_created = returned;
    if (returned > 0 && !g_slot) RecordViolation("request -1 returned %d but left the instance slot null", returned);
    // strnlen returning the full size means that no terminator lies within the buffer.
    if (returned == -1 && size > 0 && (buffer[0] == 0 || strnlen(buffer, size) == (size_t)size))
        RecordViolation("request -1 failed without a 0-terminated message in the buffer");
    if (returned == 0 || returned < -1) RecordViolation("request -1 returned %d", returned);
    return returned;
}

int32_t HostFreeInstance() {
    HostValue scratch;
    Fill(&scratch, sizeof scratch);
    HostResult ignored;
    int32_t returned = CallExtender(kRequestFree, nullptr, 0, &scratch, &ignored, false);
    // Comes after the request, so that the DLL has had its chance to free its blocks.
    CheckLiveBlocks("request -3");
    if (g_slot) RecordViolation("request -3 left the instance slot set (%p)", g_slot);
    return returned;
}

void *HostInstance() {
    return g_slot;
}

// Asks for each entry twice, first with a null entry pointer and then with a buffer, and requires
// the same answer both times. If it fails midway, the entries read so far stay in g_table.
bool HostReadTable() {
    g_table.clear();
    HostValue scratch;
    Fill(&scratch, sizeof scratch);
    HostResult ignored;
    for (int i = 0; i < kTableLimit; i++) {
        int32_t probe = CallExtender(kRequestEntry, nullptr, i, &scratch, &ignored, false);
        struct {
            HostTableEntry entry;
            uint8_t guard[kGuardBytes];
        } buffer;
        // Refilled for each entry, so the guard is fresh and no field carries over from the entry
        // before.
        Fill(&buffer, sizeof buffer);
        int32_t returned = CallExtender(kRequestEntry, &buffer.entry, i, &scratch, &ignored, false);
        if (probe != returned)
            RecordViolation("table entry %d: request -2 returned %d with no entry, %d with one", i, probe, returned);
        if (!IsFill(buffer.guard, sizeof buffer.guard)) RecordViolation("table entry %d: wrote past 56 bytes", i);
        if (returned == 0) {
            // The index of the end marker equals the number of entries: with 5 entries, indexes 0
            // to 4 return 1 and index 5 returns 0. Skipped when no instance was created
            // successfully.
            if (g_created > 0 && i != g_created)
                RecordViolation("table has %d entries; request -1 said %d", i, g_created);
            return true;
        }
        if (returned != 1) {
            RecordViolation("table entry %d: request -2 returned %d", i, returned);
            return false;
        }
        HostTableEntry &e = buffer.entry;
        size_t length = strnlen(e.name, sizeof e.name);
        if (length == sizeof e.name) {
            RecordViolation("table entry %d: name is not 0-terminated", i);
            // Terminated by force, because the name is printed below and HostCall later reads it
            // as a 0-terminated text.
            e.name[sizeof e.name - 1] = 0;
        } else {
            if (Lower(e.name) != e.name) RecordViolation("table entry %d: name %s is not lower-case", i, e.name);
            if (e.nameLength != length)
                RecordViolation("table entry %d: name %s with nameLength %u", i, e.name, e.nameLength);
        }
        if (e.kind != 2 && e.kind != 3) RecordViolation("table entry %d (%s): kind %d", i, e.name, e.kind);
        g_table.push_back(e);
    }
    RecordViolation("table has no end within %d entries", kTableLimit);
    return false;
}

const std::vector<HostTableEntry> &HostTable() {
    return g_table;
}

// Needs the table from HostReadTable. Matches names without regard to case and takes only entries
// of kind 2; an unknown name gives a violation and an empty result, with no call made.
HostResult HostCall(const char *name, const std::vector<HostArg> &args) {
    std::string wanted = Lower(name);
    for (const HostTableEntry &e : g_table)
        if (e.kind == 2 && Lower(e.name) == wanted) return RunScriptCall(e.id, args, &e);
    RecordViolation("HostCall: the table has no function %s", name);
    return HostResult();
}

// Bypasses the table: the code may be one that no entry has, and each argument goes out as the
// kind it was given.
HostResult HostCallCode(int32_t code, const std::vector<HostArg> &args) {
    return RunScriptCall(code, args, nullptr);
}

void HostFailStringServiceAt(int nth) {
    LockHost();
    // Counts from now: with 7 uses seen so far, nth 2 sets 9, so the second use from here fails.
    // Zero or a negative nth cancels a failure still waiting.
    g_serviceFailAt = nth > 0 ? g_serviceSeen + nth : 0;
    UnlockHost();
}

int HostStringServiceCalls() {
    return g_serviceCalls;
}

// Leaves failures that are set up for the string service in force; HostClearFaults cancels those.
void HostResetCounters() {
    ResetImportCounters();
    ResetMessageCount();
    LockHost();
    g_serviceCalls = 0;
    UnlockHost();
}

void HostClearFaults() {
    ClearImportFaults();
    LockHost();
    g_serviceFailAt = 0;
    UnlockHost();
}
