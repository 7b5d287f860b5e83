// A small stand-in extender for the test host's own tests; compile definitions turn it into faulty ones.
//   FAKE_CDECL         exports with the caller-cleaned convention
//   FAKE_LEAK_BLOCK    request -1 allocates one block that request -3 never frees
//   FAKE_LEAK_SEARCH   request -1 opens a search handle that is never closed
//   FAKE_LEAK_NOTIFY   request -1 opens a change notification that is never closed
//   FAKE_BAD_SERVICE   calls the string service with wrong code, context and padding arguments
// Records are written by byte offset, independently of the host's structs, so the tests cross-check them.
#include <windows.h>
#include <stdint.h>

#ifdef FAKE_CDECL
#define EXPORT_CALL __cdecl
#else
#define EXPORT_CALL __stdcall
#endif

namespace {

typedef int32_t(__stdcall *ResultCallback)(int32_t status, uint32_t hostValue, void *hostRecord, void *result);
typedef uint32_t(__cdecl *StringService)(uint32_t context, int32_t code, const char *text, const char *empty,
                                          int32_t zero1, int32_t zero2);

// Interpreter value: 20 bytes.
const int kValueSize = 20, kValueInteger = 8, kValueType = 12, kValuePointer = 16;
const int32_t kTypeInteger = 1, kTypeString = 2, kTypeArray = 256;
// Table entry: 56 bytes.
const int kEntrySize = 56, kEntryKind = 4, kEntryTypes = 8, kEntryValue = 16, kEntryNameLength = 20, kEntryName = 22;
const int kNameBytes = 34;
const int kRecordService = 16, kRecordContext = 20;
const int32_t kVersion = 10100;
const int kListLimit = 16;

struct Entry {
    int32_t id;
    int32_t kind;
    uint8_t types0, types1;    // parameter types, 4 bits each, first in the low nibble
    uint8_t required, optional;
    int32_t constant;
    const char *name;
};

const Entry kEntries[] = {
    {1001, 2, 0x01, 0x00, 1, 0, 0, "fkEcho"},       // (text) -> the text
    {1002, 2, 0x00, 0x00, 1, 1, 0, "fkAdd"},        // (a, b) -> a + b
    {1003, 2, 0x01, 0x00, 2, 0, 0, "fkList"},       // (text, n) -> n elements: text+k for even k, k for odd
    {1004, 2, 0x00, 0x00, 1, 0, 0, "fkFail"},       // (status) -> an error with that status
    {1005, 2, 0x10, 0x00, 1, 1, 0, "fkSys"},        // (what, text) -> one system call, see Sys
    {1006, 2, 0x10, 0x00, 3, 0, 0, "fkMix"},        // (a, text, c) -> "a|text|c"
    {1007, 2, 0x00, 0x00, 1, 0, 0, "fkCallbacks"},  // (n) -> n result callbacks
    {2001, 3, 0, 0, 0, 0, 34, "fkConstA"},
    {2002, 3, 0, 0, 0, 0, -2, "fkConstB"},
};
const int kEntryCount = sizeof kEntries / sizeof kEntries[0];

HMODULE g_self;
char g_text[600];                       // the result text; every call reuses it
char g_piece[64];                       // the text handed to the string service; reused
uint8_t g_elements[kListLimit * kValueSize];

void Put32(void *base, int offset, uint32_t value) {
    *(uint32_t *)((uint8_t *)base + offset) = value;
}

uint32_t Get32(const void *base, int offset) {
    return *(const uint32_t *)((const uint8_t *)base + offset);
}

void Zero(void *base, int bytes) {
    for (int i = 0; i < bytes; i++) ((volatile uint8_t *)base)[i] = 0;
}

// Appends s to buffer (of the given size) at *at, keeping it 0-terminated.
void Append(char *buffer, int size, int *at, const char *s) {
    while (*s && *at < size - 1) buffer[(*at)++] = *s++;
    buffer[*at] = 0;
}

void AppendNumber(char *buffer, int size, int *at, int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) digits[n++] = '-';
    char text[13];
    for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
    text[n] = 0;
    Append(buffer, size, at, text);
}

struct Call {
    ResultCallback callback;
    uint32_t hostValue;
    void *hostRecord;
    uint8_t *args;
    int32_t number;
    uint8_t *result;
};

int32_t ReturnInteger(const Call &c, int32_t value) {
    Put32(c.result, kValueInteger, (uint32_t)value);
    Put32(c.result, kValueType, kTypeInteger);
    return c.callback(0, c.hostValue, c.hostRecord, c.result);
}

int32_t ReturnText(const Call &c, int32_t status, const char *text) {
    int at = 0;
    g_text[0] = 0;
    Append(g_text, sizeof g_text, &at, text);
    Put32(c.result, kValuePointer, (uint32_t)(uintptr_t)g_text);
    Put32(c.result, kValueType, kTypeString);
    return c.callback(status, c.hostValue, c.hostRecord, c.result);
}

int32_t ReturnError(const Call &c, const char *prefix, int32_t number) {
    char text[64];
    int at = 0;
    text[0] = 0;
    Append(text, sizeof text, &at, prefix);
    AppendNumber(text, sizeof text, &at, number);
    return ReturnText(c, -1, text);
}

bool IntegerArg(const Call &c, int i, int32_t *out) {
    if (i >= c.number || (int32_t)Get32(c.args + i * kValueSize, kValueType) != kTypeInteger) return false;
    *out = (int32_t)Get32(c.args + i * kValueSize, kValueInteger);
    return true;
}

bool TextArg(const Call &c, int i, const char **out) {
    if (i >= c.number || (int32_t)Get32(c.args + i * kValueSize, kValueType) != kTypeString) return false;
    *out = (const char *)(uintptr_t)Get32(c.args + i * kValueSize, kValuePointer);
    return true;
}

uint32_t HostString(const Call &c, const char *text) {
    StringService service = (StringService)(uintptr_t)Get32(c.hostRecord, kRecordService);
    uint32_t context = Get32(c.hostRecord, kRecordContext);
#ifdef FAKE_BAD_SERVICE
    return service(context + 1, 41, text, "x", 1, 0);
#else
    return service(context, 42, text, "", 0, 0);
#endif
}

int32_t List(const Call &c) {
    const char *text;
    int32_t n;
    if (!TextArg(c, 0, &text) || !IntegerArg(c, 1, &n) || n < 0 || n > kListLimit) return ReturnError(c, "bad arguments ", 0);
    Zero(g_elements, sizeof g_elements);
    for (int k = 0; k < n; k++) {
        uint8_t *e = g_elements + k * kValueSize;
        if (k % 2 == 0) {
            int at = 0;
            g_piece[0] = 0;
            Append(g_piece, 40, &at, text);
            AppendNumber(g_piece, sizeof g_piece, &at, k);
            uint32_t s = HostString(c, g_piece);
            if (!s) return ReturnText(c, -1, "string service failed");
            Put32(e, kValuePointer, s);
            Put32(e, kValueType, kTypeString);
        } else {
            Put32(e, kValueInteger, (uint32_t)k);
            Put32(e, kValueType, kTypeInteger);
        }
    }
    Zero(c.result, 12);
    c.result[0] = (uint8_t)n;
    c.result[10] = 1;
    Put32(c.result, kValuePointer, (uint32_t)(uintptr_t)g_elements);
    Put32(c.result, kValueType, kTypeArray);
    return c.callback(0, c.hostValue, c.hostRecord, c.result);
}

// A directory opened as the change journal opens it; INVALID_HANDLE_VALUE with the error set.
HANDLE OpenDirectory(const char *path) {
    return CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

uint8_t g_journal[4096];   // static: a read that outlives its call writes here, not into a dead stack

// One overlapped read of the directory's changes while a file is created in it; the number of bytes the
// system reported, or an error. The handles are closed on every path.
int32_t ReadJournal(const Call &c, const char *folder) {
    HANDLE directory = OpenDirectory(folder);
    if (directory == INVALID_HANDLE_VALUE) return ReturnError(c, "error ", (int32_t)GetLastError());
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped;
    Zero(&overlapped, sizeof overlapped);
    overlapped.hEvent = event;
    DWORD error = 0, bytes = 0;
    if (!ReadDirectoryChangesW(directory, g_journal, sizeof g_journal, TRUE, 0x13, nullptr, &overlapped, nullptr)) {
        error = GetLastError();
    } else {
        char path[MAX_PATH];
        int at = 0;
        path[0] = 0;
        Append(path, sizeof path, &at, folder);
        Append(path, sizeof path, &at, "\\fkjournal.tmp");
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        WaitForSingleObject(event, 5000);
        if (!GetOverlappedResult(directory, &overlapped, &bytes, TRUE)) {
            error = GetLastError();
            CancelIo(directory);
            WaitForSingleObject(event, 5000);
        }
        DeleteFileA(path);
    }
    CloseHandle(event);
    CloseHandle(directory);
    if (error) return ReturnError(c, "error ", (int32_t)error);
    return ReturnInteger(c, (int32_t)bytes);
}

// One system call per 'what'; a failure comes back as status -1 with the text "error <GetLastError>".
int32_t Sys(const Call &c) {
    int32_t what;
    const char *text = "";
    if (!IntegerArg(c, 0, &what)) return ReturnError(c, "bad arguments ", 0);
    if (c.number > 1 && !TextArg(c, 1, &text)) return ReturnError(c, "bad arguments ", 1);
    FILETIME time = {0x2AC7A000, 0x01D9C0D2};   // some moment of 2023
    switch (what) {
    case 1: {  // count the entries matching the pattern
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(text, &data);
        if (search == INVALID_HANDLE_VALUE) return ReturnError(c, "error ", (int32_t)GetLastError());
        int32_t count = 1;
        while (FindNextFileA(search, &data)) count++;
        DWORD error = GetLastError();
        FindClose(search);
        if (error != ERROR_NO_MORE_FILES) return ReturnError(c, "error ", (int32_t)error);
        return ReturnInteger(c, count);
    }
    case 2: {  // the full path, or the size it needs when it does not fit MAX_PATH
        char path[MAX_PATH];
        DWORD n = GetFullPathNameA(text, sizeof path, path, nullptr);
        if (n == 0) return ReturnError(c, "error ", (int32_t)GetLastError());
        if (n >= sizeof path) return ReturnInteger(c, (int32_t)n);
        return ReturnText(c, 0, path);
    }
    case 3: {  // open, re-arm and close a change notification
        HANDLE notify = FindFirstChangeNotificationA(text, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        if (notify == INVALID_HANDLE_VALUE) return ReturnError(c, "error ", (int32_t)GetLastError());
        BOOL ok = FindNextChangeNotification(notify);
        DWORD error = GetLastError();
        FindCloseChangeNotification(notify);
        if (!ok) return ReturnError(c, "error ", (int32_t)error);
        return ReturnInteger(c, 1);
    }
    case 4: {
        DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
        if (r == WAIT_FAILED) return ReturnError(c, "error ", (int32_t)GetLastError());
        return ReturnInteger(c, (int32_t)r);
    }
    case 5: {
        FILETIME local;
        if (!FileTimeToLocalFileTime(&time, &local)) return ReturnError(c, "error ", (int32_t)GetLastError());
        return ReturnInteger(c, 1);
    }
    case 6: {
        SYSTEMTIME system;
        if (!FileTimeToSystemTime(&time, &system)) return ReturnError(c, "error ", (int32_t)GetLastError());
        return ReturnInteger(c, system.wYear);
    }
    case 7:
        return ReturnInteger(c, (int32_t)GetTickCount());
    case 8: {
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, 64);
        if (!block) return ReturnError(c, "error ", (int32_t)GetLastError());
        GlobalFree(block);
        return ReturnInteger(c, 1);
    }
    case 9:    // one byte past a block, then frees it
    case 10:   // one byte before a block, then frees it
    case 11: { // one byte past a block that is never freed
        uint8_t *block = (uint8_t *)GlobalAlloc(GMEM_FIXED, 64);
        if (!block) return ReturnError(c, "error ", (int32_t)GetLastError());
        block[what == 10 ? -1 : 64] = 0;
        if (what != 11) GlobalFree(block);
        return ReturnInteger(c, 1);
    }
    case 12: { // the first byte of a fresh block, as the heap left it
        uint8_t *block = (uint8_t *)GlobalAlloc(GMEM_FIXED, 64);
        if (!block) return ReturnError(c, "error ", (int32_t)GetLastError());
        int32_t first = block[0];
        GlobalFree(block);
        return ReturnInteger(c, first);
    }
    case 13:   // open a directory as the journal does and close it
    case 15: { // the same, never closed
        HANDLE directory = OpenDirectory(text);
        if (directory == INVALID_HANDLE_VALUE) return ReturnError(c, "error ", (int32_t)GetLastError());
        if (what == 13) CloseHandle(directory);
        return ReturnInteger(c, 1);
    }
    case 14:   // create a manual-reset event and close it
    case 16: { // the same, never closed
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) return ReturnError(c, "error ", (int32_t)GetLastError());
        if (what == 14) CloseHandle(event);
        return ReturnInteger(c, 1);
    }
    case 17: { // close a directory handle twice; the error of the second close
        HANDLE directory = OpenDirectory(text);
        if (directory == INVALID_HANDLE_VALUE) return ReturnError(c, "error ", (int32_t)GetLastError());
        CloseHandle(directory);
        if (CloseHandle(directory)) return ReturnInteger(c, 0);
        return ReturnInteger(c, (int32_t)GetLastError());
    }
    case 18:
        return ReadJournal(c, text);
    }
    return ReturnError(c, "unknown what ", what);
}

int32_t Mix(const Call &c) {
    int32_t a, b;
    const char *text;
    if (!IntegerArg(c, 0, &a)) return ReturnError(c, "argument type ", 1);
    if (!TextArg(c, 1, &text)) return ReturnError(c, "argument type ", 2);
    if (!IntegerArg(c, 2, &b)) return ReturnError(c, "argument type ", 3);
    char out[200];
    int at = 0;
    out[0] = 0;
    AppendNumber(out, sizeof out, &at, a);
    Append(out, sizeof out, &at, "|");
    Append(out, 120, &at, text);
    Append(out, sizeof out, &at, "|");
    AppendNumber(out, sizeof out, &at, b);
    return ReturnText(c, 0, out);
}

int32_t Script(int32_t code, const Call &c) {
    int32_t a = 0, b = 0;
    const char *text;
    switch (code) {
    case 1001:
        if (!TextArg(c, 0, &text)) return ReturnError(c, "argument type ", 1);
        return ReturnText(c, 0, text);
    case 1002:
        if (!IntegerArg(c, 0, &a) || (c.number > 1 && !IntegerArg(c, 1, &b))) return ReturnError(c, "bad arguments ", 0);
        return ReturnInteger(c, a + b);
    case 1003:
        return List(c);
    case 1004:
        IntegerArg(c, 0, &a);
        return ReturnText(c, a, "fkFail failed");
    case 1005:
        return Sys(c);
    case 1006:
        return Mix(c);
    case 1007: {
        IntegerArg(c, 0, &a);
        Put32(c.result, kValueInteger, (uint32_t)a);
        Put32(c.result, kValueType, kTypeInteger);
        int32_t r = 0;
        for (int i = 0; i < a; i++) r = c.callback(0, c.hostValue, c.hostRecord, c.result);
        return r;
    }
    }
    return ReturnError(c, "unknown code ", code);
}

void FillEntry(uint8_t *out, const Entry &e) {
    Zero(out, kEntrySize);
    Put32(out, 0, (uint32_t)e.id);
    Put32(out, kEntryKind, (uint32_t)e.kind);
    out[kEntryTypes] = e.types0;
    out[kEntryTypes + 1] = e.types1;
    if (e.kind == 3) {
        Put32(out, kEntryValue, (uint32_t)e.constant);
    } else {
        out[kEntryValue] = e.required;
        out[kEntryValue + 1] = e.optional;
    }
    int n = 0;
    for (; e.name[n] && n < kNameBytes - 1; n++) {
        char ch = e.name[n];
        out[kEntryName + n] = (uint8_t)(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    out[kEntryNameLength] = (uint8_t)n;
    out[kEntryNameLength + 1] = 0;
}

#ifdef FAKE_LEAK_NOTIFY
// The folder of this module, with a trailing backslash cut off.
void ModuleFolder(char *path, int size) {
    DWORD n = GetModuleFileNameA(g_self, path, size);
    while (n > 0 && path[n - 1] != '\\') n--;
    if (n > 0) n--;
    path[n] = 0;
}
#endif

int32_t Create(char *message, int32_t size, void **slot) {
    HGLOBAL instance = GlobalAlloc(GPTR, 32);
    if (!instance) {
        int at = 0;
        if (size > 0) Append(message, size, &at, "fake extender: out of memory");
        return -1;
    }
#ifdef FAKE_LEAK_BLOCK
    GlobalAlloc(GPTR, 16);
#endif
#ifdef FAKE_LEAK_SEARCH
    char self[MAX_PATH];
    WIN32_FIND_DATAA data;
    GetModuleFileNameA(g_self, self, sizeof self);
    FindFirstFileA(self, &data);
#endif
#ifdef FAKE_LEAK_NOTIFY
    char folder[MAX_PATH];
    ModuleFolder(folder, sizeof folder);
    FindFirstChangeNotificationA(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
#endif
    *slot = instance;
    return kEntryCount;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

extern "C" int32_t EXPORT_CALL WILExtenderQuery(int32_t request, void *data, int32_t size) {
    if (request == 1) {
        int at = 0;
        if (size > 0) Append((char *)data, size, &at, "Fake extender");
        return kVersion;
    }
    if (request == 2) {
        const int32_t *versions = (const int32_t *)data;
        for (int i = 0; i < size; i++)
            if (versions[i] == 2) return 2;
        return -1;
    }
    return 0;
}

extern "C" int32_t EXPORT_CALL WILExtender2(int32_t, int32_t, uint32_t hostValue, int32_t request,
                                            ResultCallback callback, void *hostRecord, void **slot, void *data,
                                            int32_t number, void *result) {
    int32_t code = (int16_t)request;
    if (code == -1) return Create((char *)data, number, slot);
    if (code == -2) {
        if (number < 0 || number >= kEntryCount) return 0;
        if (data) FillEntry((uint8_t *)data, kEntries[number]);
        return 1;
    }
    if (code == -3) {
        if (*slot) GlobalFree((HGLOBAL)*slot);
        *slot = nullptr;
        return 1;
    }
    Call c = {callback, hostValue, hostRecord, (uint8_t *)data, number, (uint8_t *)result};
    return Script(code, c);
}
