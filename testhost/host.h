// Test host: plays the WIL interpreter for an extender DLL and watches what the DLL does with the system.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// The interpreter's binary records, as the host sees them.
#pragma pack(push, 4)
struct HostValue {
    double real;       // bytes 0-7; in an array value bytes 0-11 hold the array header
    int32_t integer;   // byte 8
    int32_t type;      // byte 12: 1 integer, 2 string, 32 real, 256 array
    uint32_t pointer;  // byte 16: text of a string, first element of an array
};
struct HostTableEntry {
    int32_t id;
    int32_t kind;              // 2 function, 3 constant
    uint8_t paramTypes[4];
    int32_t reserved;
    uint8_t value[4];          // constant value, or requiredParams / optionalParams
    uint16_t nameLength;
    char name[34];
};
#pragma pack(pop)
static_assert(sizeof(HostValue) == 20, "interpreter value record is 20 bytes");
static_assert(sizeof(HostTableEntry) == 56, "extender table entry is 56 bytes");

enum { kHostTypeInteger = 1, kHostTypeString = 2, kHostTypeArray = 256 };

// One argument of a script call: an integer or a text.
struct HostArg {
    bool isText;
    int32_t integer;
    std::string text;
    HostArg(int value) : isText(false), integer(value) {}
    HostArg(const char *value) : isText(true), integer(0), text(value) {}
    HostArg(const std::string &value) : isText(true), integer(0), text(value) {}
};

// One element of an array result, or the result itself.
struct HostItem {
    int32_t type = 0;
    int32_t integer = 0;
    std::string text;      // copied at once for type 2
};

// What one script call handed back.
struct HostResult {
    int32_t returned = 0;        // result of WILExtender2
    int32_t status = 0;          // first argument of the result callback
    int callbacks = 0;           // number of result callbacks during the call
    HostValue raw{};             // the result record as the DLL left it
    HostItem value;              // type, integer and text of the result
    std::vector<HostItem> elements;  // the elements of an array result
    uint8_t arrayHeader[12]{};   // bytes 0-11 of an array result
};

// System functions of the DLL's import table that the host can fail or bend.
enum HostHook {
    kHookGlobalAlloc,
    kHookFindFirstFile,   // FindFirstFileA and FindFirstFileW
    kHookFindNextFile,    // FindNextFileA and FindNextFileW
    kHookGetFullPathNameA,
    kHookFindFirstChangeNotificationA,
    kHookFindNextChangeNotification,
    kHookMsgWaitForMultipleObjects,
    kHookFileTimeToLocalFileTime,
    kHookFileTimeToSystemTime,
    kHookFindClose,
    kHookCreateFileA,
    kHookReadDirectoryChangesW,
    kHookGetOverlappedResult,
    kHookCreateEventA,
    kHookCount
};

// Loading and the raw entry points. Every call into the DLL checks the stack pointer.
bool HostLoad(const char *dllName);  // loads the module, finds both exports, patches its imports
void HostUnload();
HMODULE HostModule();
int32_t HostQuery(int32_t request, void *data, int32_t size);
int32_t HostExtender(int32_t request, void *data, int32_t number, HostValue *result);

// The instance: request -1 and -3 on the host's one slot.
int32_t HostCreateInstance(char *buffer = nullptr, int32_t size = 0);
int32_t HostFreeInstance();
void *HostInstance();  // the slot's content

// The extender table read through request -2 (lower-case names, as handed out).
bool HostReadTable();
const std::vector<HostTableEntry> &HostTable();

// Script calls: by lower-cased name, arguments marshalled by the table's paramTypes;
// or by raw request code with arguments as given.
HostResult HostCall(const char *name, const std::vector<HostArg> &args = {});
HostResult HostCallCode(int32_t code, const std::vector<HostArg> &args = {});

// The string service: the Nth call from now returns 0 (0 = never fail); count of calls.
void HostFailStringServiceAt(int nth);
int HostStringServiceCalls();

// Import-table counters of the DLL under test.
int HostBlocksOutstanding();       // GlobalAlloc blocks not yet freed
size_t HostBytesOutstanding();     // bytes the DLL asked for in the fixed blocks not yet freed
size_t HostPeakBytes();            // the most HostBytesOutstanding reached since HostResetPeakBytes
void HostResetPeakBytes();         // the peak back to what is outstanding now
int HostAllocations();             // GlobalAlloc calls since HostResetCounters
int HostSearchHandlesOpen();       // FindFirstFileA handles not yet closed
int HostNotifyHandlesOpen();       // change-notification handles not yet closed
int HostFileHandlesOpen();         // CreateFileA handles not yet closed with CloseHandle
int HostEventHandlesOpen();        // CreateEventA handles not yet closed with CloseHandle
void HostResetCounters();          // allocation count back to 0; outstanding counts are kept

// Faults: the Nth call (1 = next) of the hooked function fails with the given error.
void HostFailCall(HostHook hook, int nth, DWORD error);
void HostFailAllocationAt(int nth);  // the Nth GlobalAlloc from now returns null
void HostClearFaults();
int HostCalls(HostHook hook);        // calls of the hooked function since HostResetCounters

// GetTickCount as the DLL sees it: the real count plus this offset.
void HostSetTickOffset(uint32_t offset);
// Sets the DLL's clock: its GetTickCount reads now at this moment and runs on with the real one.
void HostSetTickCount(uint32_t now);
// Every FindFirstFileA or FindFirstFileW of the DLL from now on (the next count of them, when count is
// positive) moves its clock on by ms, as a search on a slow volume takes that long; HostClearFaults ends it.
void HostSetSearchTicks(uint32_t ms, int count = 0);

// Violations of the interface seen so far (wrong calling convention, bad service arguments, ...).
const std::vector<std::string> &HostViolations();
void HostClearViolations();

// A message-only window owned by the calling thread, for the message pump of a wait.
HWND HostWindow();
int HostMessagesDispatched();
void HostSetMessageHandler(void (*handler)(UINT message));  // runs inside the window procedure
void HostPostAfter(UINT message, DWORD delayMs);           // posted from another thread

// ---- Additions to the interface above ----

// Every byte of an argument or result record that the DLL should not write starts as this pattern.
enum { kHostFill = 0xA5 };
// What the host's result callback returns; the DLL must return it from the script call.
const int32_t kHostCallbackReturn = 0x5EED;
// The value the host passes as the third argument of WILExtender2 and expects back in the callback.
const uint32_t kHostValueArgument = 0x484F5354;

// The next GetFullPathNameA call of the DLL copies this text into the caller's buffer (bounded by its size)
// and returns its length, or length + 1 when it does not fit; then the override clears itself.
void HostSetFullPathResult(const char *text);

// Whether the DLL imports this function (by name, from KERNEL32 or USER32) and the host replaced it.
bool HostImportPatched(const char *function);

// Every fixed block the DLL allocates lies between guard bytes and starts filled with a pattern; a write
// past either end is a violation, found when the block is freed and at request -3.

// Notes on the calls above:
// - HostLoad resets every counter, live-block and handle set, fault and bend of a previous module;
//   it keeps recorded violations (a failed load records why).
// - HostResetCounters also resets HostCalls, HostStringServiceCalls and HostMessagesDispatched.
// - HostClearFaults also clears the string-service failure, the full-path override and the tick offset.
// - HostUnload cancels HostPostAfter posts still waiting and drops posted messages not yet dispatched.
// - HostCall converts an argument whose kind differs from the table's parameter type (integer to its
//   decimal text, text to its integer value), as the interpreter does.

// A directory tree that exists only in the host. The DLL's searches under root are answered from entries
// (paths relative to root; a directory's path ends with a backslash), and a change notification on root
// is opened on the real directory watchPath instead. Replacing the entries changes the tree at once.
void HostSetVirtualTree(const std::string &root, const std::string &watchPath, const std::vector<std::string> &entries);
void HostClearVirtualTree();

// The longest pattern the DLL has passed to FindFirstFileA since HostResetCounters.
size_t HostLongestSearchPattern();
// The patterns themselves, in the order the DLL passed them since HostResetCounters (the first 100,000).
std::vector<std::string> HostSearchPatterns();
// Drops the patterns kept so far and leaves the counters as they are; for long runs that watch memory.
void HostForgetSearchPatterns();

// The DLL's change journal: ReadDirectoryChangesW gets at most this many bytes of the DLL's buffer
// (min(length, bytes); 0 = the whole buffer), so a small limit makes the system overflow it.
// HostClearFaults and HostLoad lift the limit.
void HostSetJournalBufferLimit(DWORD bytes);
// CloseHandle of a handle that is neither an open CreateFileA handle nor an open CreateEventA handle is a
// violation and does not reach the system. CreateFileA on the virtual tree's root opens watchPath instead.

// Every call of the hooked function fails with the error, until HostClearFaults.
void HostFailEveryCall(HostHook hook, DWORD error);
// Every journal read the DLL starts is accepted and ends at once with the error, as a read on a folder
// that was deleted does; until HostClearFaults.
void HostFailJournalReadsAtOnce(DWORD error);

// The system may report a file or folder by its short 8.3 alias instead of its long name. From now on, every
// journal read that ends with records names longName (a component of a record's path, in any case) as
// alias, and the paths the DLL passes to FindFirstFileA, CreateFileA and GetFileAttributesA resolve alias
// (a component, in any case) to longName, as a file system with short names does. HostClearFaults drops it.
void HostReportNameAs(const char *longName, const char *alias);
// The system may never deliver some records (a share's coalescing, say). From now on, journal records that
// name this relative path (in any case) with this action (FILE_ACTION_*, 0 for any) are left out of what a
// read delivers; a read left with none ends with no bytes, as an overflow does. HostClearFaults drops it.
void HostDropJournalRecords(const char *name, DWORD action);
// Journal records the host has named by an alias since HostResetCounters.
int HostRecordsNamedByAlias();
// Whether a journal read the system accepted on this OVERLAPPED has not yet been collected by
// GetOverlappedResult: false for one the DLL is about to start again.
bool HostJournalReadUnderWay(const OVERLAPPED *overlapped);

// The error of the last call of the hooked function that failed since HostResetCounters: an injected fault,
// or the system's own failure of GetFullPathNameA, FindFirstFileA, FindFirstChangeNotificationA or
// CreateFileA. 0 when none failed.
DWORD HostLastFailure(HostHook hook);

// A script call made while another is in progress (from a window procedure that a wait dispatches to) gets
// a host record of its own, with a string service and a context of its own. Every string-service call must
// come with the service and the context of the record of the call in progress, else it is a violation: a
// call that dispatched messages goes on with its own record's service, not with a nested call's.

// Runs action on the DLL's thread just before the Nth call (1 = next) of the hooked function reaches the
// system, for changes that must happen at a precise point of the DLL's work. HostClearFaults drops it.
void HostRunBefore(HostHook hook, int nth, void (*action)());

// Conditions of users' machines that this file system does not show; HostClearFaults ends each.
// Searches return no 8.3 alias (cAlternateFileName empty), as on volumes made without them.
void HostHideShortNames();
// Searches show every folder as a cloud placeholder: a reparse point of a sync client's tag (OneDrive's
// folders as Windows shows them to most programs), which is no link: its files are its own.
void HostMakeFoldersPlaceholders();
// Every search in the folder (ANSI path, no trailing backslash) or below it fails with the error: a refusal,
// or another that comes again at every listing (a folder link on a share that the system will not follow).
void HostDenyFolder(const std::string &folder, DWORD error = ERROR_ACCESS_DENIED);
// GetFileInformationByHandle gives a folder another file index at every call, as some redirectors do.
void HostMakeIdentitiesUnstable();
// GetProcAddress finds no function of this name, as on an older Windows whose KERNEL32 lacks it.
void HostHideSystemFunction(const char *name);
// A journal read that overflowed ends as on Windows, successfully with 0 bytes, where Wine fails it with
// ERROR_NOTIFY_ENUM_DIR.
void HostOverflowJournalsAsWindowsDoes();
// Every journal read that ends with records gives its last record the offset of a record after it, four
// bytes past the bytes the read delivered, as a faulty redirector or filter driver may; a whole record lies
// there, as one of an earlier read does in a buffer used again.
void HostPointLastRecordPastTheBytes();
// Every journal read the DLL starts is accepted and never ends, not even when it is cancelled (a dead
// network session).
void HostHangJournalReads();
// Frees every block the DLL still holds (a block it left to the system, say) and returns how many there were.
int HostFreeBlocksLeftBehind();
