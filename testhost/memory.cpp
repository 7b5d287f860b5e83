// The DLL's heap: GlobalAlloc, GlobalReAlloc and GlobalFree, each fixed block between guard bytes, and the
// counts of the blocks and bytes the DLL holds.
#include "hooks.h"

#include <string.h>

#include <map>

namespace {

// Every block the DLL holds, by the address it was given, with the size it asked for. A fixed block sits
// between two guards of pattern bytes and starts filled with another pattern, so a write past either end
// or a read of memory never written shows.
const SIZE_T kBlockGuard = 16;
const uint8_t kGuardPattern = 0xFD;
const uint8_t kFreshPattern = 0xCB;
const SIZE_T kUnguarded = ~(SIZE_T)0;  // a moveable block: a handle, not an address
std::map<HGLOBAL, SIZE_T> g_blocks;
size_t g_bytesHeld = 0;  // in the fixed blocks of g_blocks
size_t g_peakBytes = 0;  // the most g_bytesHeld reached since HostResetPeakBytes

uint8_t *GuardBase(HGLOBAL block) { return (uint8_t *)block - kBlockGuard; }

bool GuardIntact(const uint8_t *guard) {
    for (SIZE_T i = 0; i < kBlockGuard; i++)
        if (guard[i] != kGuardPattern) return false;
    return true;
}

// Records a violation for each guard of the block that the DLL wrote into. Called with the host lock held.
void CheckGuards(HGLOBAL block, SIZE_T bytes, const char *when) {
    if (bytes == kUnguarded) return;
    uint8_t *base = GuardBase(block);
    if (!GuardIntact(base)) RecordViolation("%s: the DLL wrote before its block of %lu bytes (%p)", when, (unsigned long)bytes, block);
    if (!GuardIntact(base + kBlockGuard + bytes))
        RecordViolation("%s: the DLL wrote past the end of its block of %lu bytes (%p)", when, (unsigned long)bytes, block);
}

void HoldBytes(size_t bytes) {
    g_bytesHeld += bytes;
    if (g_bytesHeld > g_peakBytes) g_peakBytes = g_bytesHeld;
}

// A fixed block of the given size between two guards, or null with the system's error.
HGLOBAL AllocGuarded(UINT flags, SIZE_T bytes) {
    uint8_t *base = (uint8_t *)GlobalAlloc(flags, bytes + 2 * kBlockGuard);
    if (!base) return NULL;
    memset(base, kGuardPattern, kBlockGuard);
    if (!(flags & GMEM_ZEROINIT)) memset(base + kBlockGuard, kFreshPattern, bytes);
    memset(base + kBlockGuard + bytes, kGuardPattern, kBlockGuard);
    return (HGLOBAL)(base + kBlockGuard);
}

}  // namespace

HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes) {
    DWORD error;
    if (TakeFault(kHookGlobalAlloc, &error)) {
        SetLastError(error);
        return NULL;
    }
    bool guarded = !(flags & GMEM_MOVEABLE);
    HGLOBAL block = guarded ? AllocGuarded(flags, bytes) : GlobalAlloc(flags, bytes);
    DWORD saved = GetLastError();
    if (block) {
        LockHost();
        g_blocks[block] = guarded ? bytes : kUnguarded;
        if (guarded) HoldBytes(bytes);
        UnlockHost();
    }
    SetLastError(saved);
    return block;
}

// The DLL imports no reallocation today; a guarded block moves into a new guarded one.
HGLOBAL WINAPI HookGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    LockHost();
    auto known = g_blocks.find(block);
    SIZE_T oldBytes = known == g_blocks.end() ? 0 : known->second;
    bool found = known != g_blocks.end();
    UnlockHost();
    if (!found) {
        RecordViolation("GlobalReAlloc of a block that is not allocated (%p)", block);
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (oldBytes == kUnguarded) {
        HGLOBAL moved = GlobalReAlloc(block, bytes, flags);
        DWORD saved = GetLastError();
        if (moved) {
            LockHost();
            g_blocks.erase(block);
            g_blocks[moved] = kUnguarded;
            UnlockHost();
        }
        SetLastError(saved);
        return moved;
    }
    HGLOBAL moved = AllocGuarded(GMEM_FIXED, bytes);
    if (!moved) return NULL;
    memcpy(moved, block, bytes < oldBytes ? bytes : oldBytes);
    LockHost();
    CheckGuards(block, oldBytes, "GlobalReAlloc");
    g_blocks.erase(block);
    g_blocks[moved] = bytes;
    g_bytesHeld -= oldBytes;
    HoldBytes(bytes);
    UnlockHost();
    GlobalFree(GuardBase(block));
    return moved;
}

// A block the host did not see allocated is not handed to the real heap: a double free would corrupt it.
HGLOBAL WINAPI HookGlobalFree(HGLOBAL block) {
    if (!block) return GlobalFree(block);
    LockHost();
    auto known = g_blocks.find(block);
    bool found = known != g_blocks.end();
    SIZE_T bytes = found ? known->second : 0;
    if (found) {
        CheckGuards(block, bytes, "GlobalFree");
        g_blocks.erase(known);
        if (bytes != kUnguarded) g_bytesHeld -= bytes;
    }
    UnlockHost();
    if (!found) {
        RecordViolation("GlobalFree of a block that is not allocated (%p)", block);
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    if (bytes == kUnguarded) return GlobalFree(block);
    return GlobalFree(GuardBase(block)) ? block : NULL;
}

void ResetMemoryState() {
    g_blocks.clear();
    g_bytesHeld = 0;
    g_peakBytes = 0;
}

void CheckLiveBlocks(const char *when) {
    LockHost();
    for (const auto &block : g_blocks) CheckGuards(block.first, block.second, when);
    UnlockHost();
}

int HostBlocksOutstanding() {
    LockHost();
    int n = (int)g_blocks.size();
    UnlockHost();
    return n;
}

size_t HostBytesOutstanding() {
    LockHost();
    size_t bytes = 0;
    for (const auto &block : g_blocks)
        if (block.second != kUnguarded) bytes += block.second;
    UnlockHost();
    return bytes;
}

size_t HostPeakBytes() {
    LockHost();
    size_t peak = g_peakBytes;
    UnlockHost();
    return peak;
}

void HostResetPeakBytes() {
    LockHost();
    g_peakBytes = g_bytesHeld;
    UnlockHost();
}

int HostAllocations() {
    return HostCalls(kHookGlobalAlloc);
}

void HostFailAllocationAt(int nth) {
    HostFailCall(kHookGlobalAlloc, nth, ERROR_NOT_ENOUGH_MEMORY);
}

int HostFreeBlocksLeftBehind() {
    LockHost();
    std::map<HGLOBAL, SIZE_T> blocks;
    blocks.swap(g_blocks);
    UnlockHost();
    for (const auto &block : blocks) GlobalFree(block.second == kUnguarded ? block.first : (HGLOBAL)GuardBase(block.first));
    return (int)blocks.size();
}
