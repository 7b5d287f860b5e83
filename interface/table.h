// The extender table of script functions and constants, and KovraVersion.
#pragma once

#include <stdint.h>

struct ExtenderInstance;

// The record in which the interpreter receives one table entry.
struct TableEntry {
    int32_t id;          // request code of a function; -1 ends the table
    int32_t kind;        // kTableFunction or kTableConstant
    uint32_t paramTypes; // four bits per parameter, first in the lowest: 0 integer, 1 string
    int32_t reserved;
    union {
        int32_t value;   // a constant's value
        struct {
            uint8_t requiredParams;
            uint8_t optionalParams;
            uint8_t unused[2];
        };
    };
    uint16_t nameLength;  // filled in when the entry is handed out
    char name[34];
};
static_assert(sizeof(TableEntry) == 56, "table entry is 56 bytes");
static_assert(offsetof(TableEntry, paramTypes) == 8, "paramTypes at byte 8");
static_assert(offsetof(TableEntry, value) == 16, "value at byte 16");
static_assert(offsetof(TableEntry, nameLength) == 20, "nameLength at byte 20");
static_assert(offsetof(TableEntry, name) == 22, "name at byte 22");

enum TableKind { kTableFunction = 2, kTableConstant = 3 };
enum FunctionId { kFnVersion = 10, kFnOpen = 11, kFnWait = 12, kFnClose = 13 };

// Copies entry index into the host's record (if given), its name folded to lower case.
// Returns 1, or 0 at the end marker and for an index outside the table.
int32_t HandOutTableEntry(int32_t index, TableEntry *hostEntry);

// The version number read from the version message through a buffer of bufferSize bytes.
int32_t ReadVersionNumber(int bufferSize);

// KovraVersion: the version for selector 0, the number of functions for 1, of constants for 2.
void KovraVersion(ExtenderInstance *instance, int32_t selector);
