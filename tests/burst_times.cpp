// Exact file times of change reports: a hook on the DLL's FileTimeToLocalFileTime import, chained in front of the host's.
#include "burst_times.h"

#include <windows.h>
#include <string.h>

#include "host.h"

namespace {

// Swaps one import slot of the loaded DLL for an observer that records each UTC time and then
// passes the call on to the function that was in the slot. The recorded times pile up in a shared
// list until they are taken or observing starts again. Each start needs a stop before the next
// one, or g_next would become the observer itself and call itself without end.
typedef BOOL(WINAPI *ConvertTime)(const FILETIME *, LPFILETIME);

IMAGE_THUNK_DATA32 *g_slot;
ConvertTime g_next;
std::vector<uint64_t> g_times;

BOOL WINAPI ObserveTime(const FILETIME *utc, LPFILETIME local) {
    // Widened before the shift, so that the high half is kept: 0x01C2B5DF and 0xB8A5C000 give
    // 0x01C2B5DFB8A5C000.
    g_times.push_back(static_cast<uint64_t>(utc->dwHighDateTime) << 32 | utc->dwLowDateTime);
    return g_next(utc, local);
}

// The import address slot of KERNEL32's FileTimeToLocalFileTime in the loaded DLL, or null.
IMAGE_THUNK_DATA32 *FindSlot(HMODULE module) {
    uint8_t *base = reinterpret_cast<uint8_t *>(module);
    IMAGE_NT_HEADERS32 *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (IMAGE_IMPORT_DESCRIPTOR *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name; d++) {
        // Once the DLL is loaded, FirstThunk holds addresses; the names can only be read through
        // OriginalFirstThunk.
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), "KERNEL32.dll") != 0 || !d->OriginalFirstThunk) continue;
        IMAGE_THUNK_DATA32 *names = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData; i++) {
            if (IMAGE_SNAP_BY_ORDINAL32(names[i].u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData);
            // Both tables run in parallel, so the name's index is also the slot's.
            if (strcmp(reinterpret_cast<const char *>(byName->Name), "FileTimeToLocalFileTime") == 0) return &slots[i];
        }
    }
    return nullptr;
}

void WriteSlot(IMAGE_THUNK_DATA32 *slot, DWORD value) {
    DWORD old, ignored;
    // The import table may lie in read-only pages.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    slot->u1.Function = value;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
}

}  // namespace

bool StartObservingReportTimes() {
    g_slot = FindSlot(HostModule());
    if (!g_slot) return false;
    // Set before the slot is patched, because the observer calls through it.
    g_next = reinterpret_cast<ConvertTime>(g_slot->u1.Function);
    g_times.clear();
    WriteSlot(g_slot, reinterpret_cast<DWORD>(ObserveTime));
    return true;
}

void StopObservingReportTimes() {
    // The null slot makes a second stop, or one after a failed start, do nothing.
    if (g_slot) WriteSlot(g_slot, reinterpret_cast<DWORD>(g_next));
    g_slot = nullptr;
}

std::vector<uint64_t> TakeObservedTimes() {
    std::vector<uint64_t> times;
    // The swap also empties the shared list, so no time is handed out twice.
    times.swap(g_times);
    return times;
}
