// The extender table of script functions and constants, and KovraVersion.
#include "interface/table.h"

#include "common/casetable.h"
#include "common/constants.h"
#include "interface/instance.h"
#include "interface/messages.h"

// Answers the interpreter's questions about which script functions and constants exist, and
// reports the version. The table ends with an entry whose id is -1, which both the hand-out by
// index and the counting rely on. A function packs its parameter counts into value, with the
// optional count in the second byte: Params(1, 1) is 0x0101, read back as requiredParams 1 and
// optionalParams 1.
constexpr int32_t Params(int required, int optional) { return required | optional << 8; }

// The array holds kTableEntryCount entries plus the end marker. The paramTypes 0x1101 of KovraOpen
// reads from the lowest digit as string, integer, string, string, matching its four parameters.
static const TableEntry extenderTable[kTableEntryCount + 1] = {
    {1, kTableConstant, 0, 0, {0}, 0, "@KovraPath"},
    {2, kTableConstant, 0, 0, {1}, 0, "@KovraNew"},
    {3, kTableConstant, 0, 0, {2}, 0, "@KovraSize"},
    {4, kTableConstant, 0, 0, {3}, 0, "@KovraCreate"},
    {5, kTableConstant, 0, 0, {4}, 0, "@KovraModify"},
    {kFnVersion, kTableFunction, 0x0000, 0, {Params(0, 1)}, 0, "KovraVersion"},
    {kFnOpen, kTableFunction, 0x1101, 0, {Params(4, 0)}, 0, "KovraOpen"},
    {kFnWait, kTableFunction, 0x0000, 0, {Params(1, 1)}, 0, "KovraWait"},
    {kFnClose, kTableFunction, 0x0000, 0, {Params(0, 0)}, 0, "KovraClose"},
    {-1, 0, 0, 0, {0}, 0, ""},
};

int32_t HandOutTableEntry(int32_t index, TableEntry *hostEntry) {
    if (index < 0 || index > kTableEntryCount) return 0;
    const TableEntry *entry = &extenderTable[index];
    if (entry->id == -1) return 0;
    // Without a record the call only tells whether the entry exists.
    if (!hostEntry) return 1;

    hostEntry->id = entry->id;
    hostEntry->kind = entry->kind;
    hostEntry->paramTypes = entry->paramTypes;
    hostEntry->reserved = entry->reserved;
    hostEntry->value = entry->value;
    int length = 0;
    while ((hostEntry->name[length] = LowerCaseTable[static_cast<unsigned char>(entry->name[length])]) != 0)
        length++;
    hostEntry->nameLength = static_cast<uint16_t>(length);
    return 1;
}

int32_t ReadVersionNumber(int bufferSize) {
    char text[kQueryVersionLoadSize];
    if (bufferSize > kQueryVersionLoadSize) bufferSize = kQueryVersionLoadSize;
    LoadMessage(kMsgVersion, text, bufferSize);
    int32_t number = 0;
    // Digits are folded in from the left, so a text "205" gives 2, 20, 205; an empty text gives 0.
    for (const char *p = text; *p; p++) number = number * 10 + (*p - '0');
    return number;
}

static int32_t CountEntriesOfKind(int32_t kind) {
    int32_t count = 0;
    for (const TableEntry *entry = extenderTable; entry->id != -1; entry++)
        if (entry->kind == kind) count++;
    return count;
}

void KovraVersion(ExtenderInstance *instance, int32_t selector) {
    switch (selector) {
    case 0: SetIntegerResult(instance, ReadVersionNumber(kVersionLoadSize)); break;
    case 1: SetIntegerResult(instance, CountEntriesOfKind(kTableFunction)); break;
    case 2: SetIntegerResult(instance, CountEntriesOfKind(kTableConstant)); break;
    default: ReportError(instance, kMsgBadVersionSelector, kStatusScriptError, "", "");
    }
}
