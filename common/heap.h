// Heap blocks and list freeing shared by every part of the extender.
#pragma once

struct ExtenderInstance;

// One fixed, uncleared block from the process heap. On failure records 1999 (status -3)
// and returns null; callers test the instance's result kind.
void *AllocBlock(ExtenderInstance *instance, unsigned size);

// A block for work that has another way when memory is short: null on failure, and nothing recorded.
void *TryAllocBlock(unsigned size);

// Returns a block to the heap; nothing for null.
void FreeBlock(void *block);

// Frees a singly linked list whose nodes all begin with their link; nothing for null.
void FreeList(void *first);
