// The change report: a queued change, or no change, as the script's string or five-element array.
#include "monitor/report.h"

#include <windows.h>

#include "common/constants.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/hostservices.h"
#include "interface/instance.h"
#include "monitor/records.h"

// Turns the change at the head of the instance's queue, or the lack of one, into the call's
// result. The full path is first written into the path buffer, which then serves as the string
// result or as the text of the array's first element. The array's elements lie in the message
// area. The result kind is set last, so a failed host string returns before it is set, and a
// change leaves the queue only once its result is complete.
enum { kElementPath, kElementNew, kElementSize, kElementCreate, kElementModify, kElementCount };

static WilValue *ReportElements(ExtenderInstance *instance) {
    return reinterpret_cast<WilValue *>(instance->messageArea);
}

static void SetIntegerElement(WilValue *element, int32_t value) {
    element->type = kTypeInteger;
    element->integer = value;
}

// The descriptor of a one-dimensional array of five elements in the message area.
static WilValue *StartArrayResult(ExtenderInstance *instance) {
    ArrayHeader *header = &instance->arrayResult.arrayHeader;
    header->dimensions[0] = kElementCount;
    for (int i = 1; i < 5; i++) header->dimensions[i] = 0;
    header->dimensionCount = 1;
    header->zero = 0;
    WilValue *elements = ReportElements(instance);
    instance->arrayResult.pointer = reinterpret_cast<const char *>(elements);
    return elements;
}

static void SetStringResult(ExtenderInstance *instance) {
    // The result points into the path buffer, not to a copy, so whatever writes that buffer next
    // also changes the result.
    instance->stringResult = instance->pathBuffer;
    instance->resultKind = kResultString;
}

// Root path and relative name, cut so the path has at most kReportedPathMax characters.
static void BuildFullPath(ExtenderInstance *instance, const ChangeRecord *record) {
    const MonitoredDir *dir = record->directory;
    char *path = instance->pathBuffer;
    // The root length counts its final backslash, so the name follows without a separator. Only
    // the name is cut, and the terminator may land at index kReportedPathMax.
    CopyBytes(path, dir->rootPath, dir->rootLength);
    unsigned i = dir->rootLength;
    const char *name = record->name;
    while (i < static_cast<unsigned>(kReportedPathMax) && *name) path[i++] = *name++;
    path[i] = 0;
}

// Decimal digits of an unsigned 64-bit value; text holds at least 21 bytes.
static void FormatSize(uint64_t size, char *text) {
    char digits[20];
    int count = 0;
    // Digits come out lowest first and are turned round below: 4096 is gathered as 6, 9, 0, 4.
    // Testing at the end gives zero its one digit; the largest value fills all 20 places.
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size);
    for (int i = 0; i < count; i++) text[i] = digits[count - 1 - i];
    text[count] = 0;
}

// Keeps leading zeros, since the divisor starts at 1000 for width 4 and at 10 otherwise: 7 in
// width 2 gives 0, then 7. It writes no terminator; the caller goes on from the returned position.
static char *WriteDigits(char *text, unsigned value, unsigned width) {
    for (unsigned power = width == 4 ? 1000 : 10; power; power /= 10) *text++ = static_cast<char>('0' + value / power % 10);
    return text;
}

void FormatLocalTime(uint64_t fileTime, char *text) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(fileTime);
    utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    SYSTEMTIME time;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) {
        time.wYear = time.wMonth = time.wDay = time.wHour = time.wMinute = time.wSecond = 0;
    }
    const unsigned fields[6] = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
    // Four year digits, five two-digit fields and five colons make 19 characters, which with the
    // terminator fill the 20 bytes.
    char *p = text;
    for (int i = 0; i < 6; i++) {
        if (i) *p++ = ':';
        p = WriteDigits(p, fields[i], i == 0 ? 4 : 2);
    }
    *p = 0;
}

// Elements in index order; each host string is made as soon as its text is ready.
static int BuildChangeArray(ExtenderInstance *instance, const ChangeRecord *record) {
    WilValue *elements = StartArrayResult(instance);
    if (!MakeHostString(instance, &elements[kElementPath], instance->pathBuffer)) return 0;
    SetIntegerElement(&elements[kElementNew], record->isNew);
    // An integer element is a signed 32-bit value, so a size above the limit goes out as decimal
    // text instead.
    if (record->size <= static_cast<uint64_t>(kFileSizeIntegerMax)) {
        SetIntegerElement(&elements[kElementSize], static_cast<int32_t>(record->size));
    } else {
        char sizeText[21];
        FormatSize(record->size, sizeText);
        if (!MakeHostString(instance, &elements[kElementSize], sizeText)) return 0;
    }
    char timeText[20];
    FormatLocalTime(record->creationTime, timeText);
    if (!MakeHostString(instance, &elements[kElementCreate], timeText)) return 0;
    FormatLocalTime(record->lastWriteTime, timeText);
    if (!MakeHostString(instance, &elements[kElementModify], timeText)) return 0;
    instance->resultKind = kResultArray;
    return 1;
}

void ReportFirstChange(ExtenderInstance *instance, int32_t arrayFlag) {
    ChangeRecord *record = instance->changeQueue;
    BuildFullPath(instance, record);
    if (!arrayFlag)
        SetStringResult(instance);
    else if (!BuildChangeArray(instance, record))
        return;
    instance->changeQueue = record->next;
    FreeBlock(record);
}

void ReportNoChange(ExtenderInstance *instance, int32_t arrayFlag) {
    instance->pathBuffer[0] = 0;
    if (!arrayFlag) {
        SetStringResult(instance);
        return;
    }
    WilValue *elements = StartArrayResult(instance);
    if (!MakeHostString(instance, &elements[kElementPath], instance->pathBuffer)) return;
    // Both times become integer 0 here, whereas a reported change has text in those elements.
    for (int i = kElementNew; i < kElementCount; i++) SetIntegerElement(&elements[i], 0);
    instance->resultKind = kResultArray;
}
