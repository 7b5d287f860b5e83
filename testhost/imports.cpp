// The import table of the DLL under test: which hook replaces which system function, the patching of the
// table, and the resets of every part's state.
#include "hooks.h"

#include <string.h>

#include <set>
#include <string>

namespace {

// Names of the imports whose slot now holds a hook. A name enters only after its slot was written,
// and being a set it holds a function once even if two descriptors import it.
std::set<std::string> g_patched;

struct Replacement {
    const char *name;
    void *hook;
};

// The casts to void * drop the compiler's type check, so each hook must match the signature and
// calling convention of the function it stands in for.
const Replacement kReplacements[] = {
    {"GlobalAlloc", (void *)HookGlobalAlloc},
    {"GlobalReAlloc", (void *)HookGlobalReAlloc},
    {"GlobalFree", (void *)HookGlobalFree},
    {"FindFirstFileA", (void *)HookFindFirstFileA},
    {"FindNextFileA", (void *)HookFindNextFileA},
    {"FindFirstFileW", (void *)HookFindFirstFileW},
    {"FindNextFileW", (void *)HookFindNextFileW},
    {"FindClose", (void *)HookFindClose},
    {"FindFirstChangeNotificationA", (void *)HookFindFirstChangeNotificationA},
    {"FindNextChangeNotification", (void *)HookFindNextChangeNotification},
    {"FindCloseChangeNotification", (void *)HookFindCloseChangeNotification},
    {"GetFullPathNameA", (void *)HookGetFullPathNameA},
    {"CreateFileA", (void *)HookCreateFileA},
    {"CreateFileW", (void *)HookCreateFileW},
    {"CreateEventA", (void *)HookCreateEventA},
    {"CloseHandle", (void *)HookCloseHandle},
    {"ReadDirectoryChangesW", (void *)HookReadDirectoryChangesW},
    {"GetOverlappedResult", (void *)HookGetOverlappedResult},
    {"GetFileAttributesA", (void *)HookGetFileAttributesA},
    {"GetFileInformationByHandle", (void *)HookGetFileInformationByHandle},
    {"GetProcAddress", (void *)HookGetProcAddress},
    {"MsgWaitForMultipleObjects", (void *)HookMsgWaitForMultipleObjects},
    {"FileTimeToLocalFileTime", (void *)HookFileTimeToLocalFileTime},
    {"FileTimeToSystemTime", (void *)HookFileTimeToSystemTime},
    {"GetTickCount", (void *)HookGetTickCount},
};

// Compares names exactly, case included; null tells PatchImports to leave that import as the
// loader bound it.
void *ReplacementFor(const char *name) {
    for (const Replacement &r : kReplacements)
        if (strcmp(r.name, name) == 0) return r.hook;
    return nullptr;
}

bool WriteSlot(IMAGE_THUNK_DATA32 *slot, void *hook) {
    DWORD old;
    // The page holding the slot may be read-only after loading, so it is made writable for the
    // store and then given its old protection back.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    slot->u1.Function = (DWORD)(uintptr_t)hook;
    // VirtualProtect fails without a place for the previous protection, so the restoring call
    // needs this variable too.
    DWORD ignored;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return true;
}

}  // namespace

// Walks the loaded image's import descriptors, where every address is an offset from the module
// base. Must run after ResetImportState, which would otherwise empty the record of patched names.
void PatchImports(HMODULE module) {
    uint8_t *base = (uint8_t *)module;
    IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
    IMAGE_NT_HEADERS32 *nt = (IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name; d++) {
        const char *dll = (const char *)(base + d->Name);
        if (lstrcmpiA(dll, "KERNEL32.dll") != 0 && lstrcmpiA(dll, "USER32.dll") != 0) continue;
        // The loader has overwritten FirstThunk with function addresses, so only
        // OriginalFirstThunk still tells which slot belongs to which name.
        if (!d->OriginalFirstThunk) {
            RecordViolation("%s imports have no name table; not patched", dll);
            continue;
        }
        IMAGE_THUNK_DATA32 *names = (IMAGE_THUNK_DATA32 *)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *slots = (IMAGE_THUNK_DATA32 *)(base + d->FirstThunk);
        // Both arrays run in parallel: names[i] describes the function whose address is in
        // slots[i], and a zero entry ends the list.
        for (int i = 0; names[i].u1.AddressOfData; i++) {
            // An import by ordinal carries no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL32(names[i].u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME *byName = (IMAGE_IMPORT_BY_NAME *)(base + names[i].u1.AddressOfData);
            const char *name = (const char *)byName->Name;
            void *hook = ReplacementFor(name);
            if (!hook) continue;
            if (WriteSlot(&slots[i], hook)) g_patched.insert(name);
            else RecordViolation("could not patch the import of %s: error %lu", name, GetLastError());
        }
    }
}

// The lock is held across all the resets; ResetJournalState, for one, takes none itself.
void ResetImportState() {
    LockHost();
    ResetHookState();
    ResetMemoryState();
    ResetFileState();
    ResetNotificationState();
    ResetEventState();
    ResetJournalState();
    g_patched.clear();
    ClearTimeFaults();
    UnlockHost();
}

void ResetImportCounters() {
    LockHost();
    ResetHookCounters();
    ResetJournalCounters();
    ResetFileCounters();
    UnlockHost();
}

// Journal reads already under way stay registered, so their results can still be collected, and
// the hooks stay in place.
void ClearImportFaults() {
    LockHost();
    ClearHookFaults();
    ClearJournalFaults();
    ClearFileFaults();
    ClearTimeFaults();
    UnlockHost();
}

// False also for a function imported only by ordinal, or one that has no entry in kReplacements.
bool HostImportPatched(const char *function) {
    LockHost();
    bool patched = g_patched.count(function) == 1;
    UnlockHost();
    return patched;
}
