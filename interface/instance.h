// The interpreter's value record and the per-instance state record that every part of the extender works on.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "common/constants.h"

struct ChangeRecord;
struct MonitoredDir;

// Bytes 0-11 of an array value: the dimension sizes and their count.
struct ArrayHeader {
    uint16_t dimensions[5];
    uint8_t dimensionCount;
    uint8_t zero;
};
static_assert(sizeof(ArrayHeader) == 12, "array header fills bytes 0-11");

// The interpreter's 20-byte value record.
#pragma pack(push, 4)
struct WilValue {
    union {
        struct {
            double real;
            int32_t integer;
        };
        ArrayHeader arrayHeader;
    };
    int32_t type;
    const char *pointer;
};
#pragma pack(pop)
static_assert(sizeof(WilValue) == 20, "value record is 20 bytes");
static_assert(offsetof(WilValue, integer) == 8, "integer at byte 8");
static_assert(offsetof(WilValue, type) == 12, "type at byte 12");
static_assert(offsetof(WilValue, pointer) == 16, "pointer at byte 16");

enum WilType { kTypeInteger = 1, kTypeString = 2, kTypeArray = 256 };

// The host's services. The callback removes its own arguments; the string service leaves them to the caller.
typedef int32_t(WINAPI *ResultCallback)(int32_t status, uint32_t hostValue, void *hostRecord, WilValue *result);
typedef uint32_t(__cdecl *StringService)(uint32_t context, int32_t code, const char *text, const char *empty,
                                         int32_t zero1, int32_t zero2);

constexpr int kHostRecordServiceOffset = 16;
constexpr int kHostRecordContextOffset = 20;

// Result kinds left in resultKind by every script function.
enum ResultKind : char {
    kResultNone = ' ',
    kResultInteger = 'L',
    kResultString = 'S',
    kResultArray = 'A',
    kResultError = 'E',
};

// The state of one interpreter instance; the interpreter keeps only its address.
struct ExtenderInstance {
    char messageArea[kMessageAreaSize];   // error text, or the five elements of an array result
    char pathBuffer[kPathBufferSize];     // path work buffer and the text of a string result
    WIN32_FIND_DATAA findData;            // scratch record of directory enumeration
    StringService stringService;
    uint32_t serviceContext;
    const char *stringResult;
    int32_t integerResult;
    int32_t errorCode;
    WilValue arrayResult;
    char resultKind;
    ChangeRecord *changeQueue;
    int32_t dirCount;
    MonitoredDir *dirs[kMaxDirectories];
    HANDLE notifyHandles[kMaxDirectories];
    uint32_t dirSetVersion;               // bumped whenever the set of directories changes
    uint32_t rootCheckTick;               // when the wait last checked that every watched folder is still there
    char messagesLeft;                    // a dispatch ended at its time limit: messages may still be queued
    char idleListing;                     // an idle walk is listing a folder: a nested wait walks nothing
};
static_assert(sizeof(WilValue) * 5 <= kMessageAreaSize, "array elements fit the message area");

inline bool HasError(const ExtenderInstance *instance) { return instance->resultKind == kResultError; }

inline void SetIntegerResult(ExtenderInstance *instance, int32_t value) {
    instance->resultKind = kResultInteger;
    instance->integerResult = value;
}
