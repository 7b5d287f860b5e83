// Heap blocks and list freeing shared by every part of the extender.
#include "common/heap.h"

#include <windows.h>

#include "common/constants.h"
#include "interface/messages.h"

// GMEM_FIXED makes the returned handle the address itself, so no GlobalLock is needed.
void *AllocBlock(ExtenderInstance *instance, unsigned size) {
    void *block = GlobalAlloc(GMEM_FIXED, size);
    if (!block) ReportError(instance, kMsgNoMemory, kStatusResourceError, "", "");
    return block;
}

void *TryAllocBlock(unsigned size) { return GlobalAlloc(GMEM_FIXED, size); }

void FreeBlock(void *block) {
    if (block) GlobalFree(block);
}

// Matches the start of any node type whose first member is its link.
struct ListNode {
    ListNode *next;
};

void FreeList(void *first) {
    ListNode *node = static_cast<ListNode *>(first);
    while (node) {
        // Read before the node is freed, because its memory is gone afterwards.
        ListNode *next = node->next;
        FreeBlock(node);
        node = next;
    }
}
