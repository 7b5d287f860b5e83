// The message table and error reporting: loading numbered texts and recording an error as a call's result.
#include "interface/messages.h"

#include "common/constants.h"
#include "interface/instance.h"

// Loads numbered texts from the module's string table and turns them, with up to two fill-in
// strings, into the error result of a script call. ReportError loads through LoadMessage, formats
// into the instance's messageArea and sets the result kind that HasError tests. Loading needs
// moduleHandle, which DllMain stores.
HMODULE moduleHandle;

void LoadMessage(int id, char *buffer, int size) {
    if (LoadStringA(moduleHandle, id, buffer, size) <= 0) buffer[0] = 0;
}

void CopyBounded(char *buffer, int size, const char *text) {
    if (size <= 0) return;
    int i = 0;
    for (; i < size - 1 && text[i]; i++) buffer[i] = text[i];
    buffer[i] = 0;
}

// Appends text at *used, never past capacity - 1 bytes.
static void AppendBounded(char *area, int *used, int capacity, const char *text) {
    while (*text && *used < capacity - 1) area[(*used)++] = *text++;
}

void ReportError(ExtenderInstance *instance, int id, int status, const char *first, const char *second) {
    if (!instance) return;
    char text[kMessageLoadSize];
    LoadMessage(id, text, sizeof text);

    const char *fills[2] = {first, second};
    int fillsUsed = 0;
    int used = 0;
    char *area = instance->messageArea;
    for (const char *p = text; *p && used < kMessageAreaSize - 1; p++) {
        if (p[0] == '%' && p[1] == 's') {
            if (fillsUsed < 2) AppendBounded(area, &used, kMessageAreaSize, fills[fillsUsed++]);
            // Together with the loop's own step this passes both characters of %s; a third %s in
            // the text is dropped without a fill.
            p++;
        } else {
            area[used++] = *p;
        }
    }
    area[used] = 0;

    instance->resultKind = kResultError;
    instance->stringResult = area;
    instance->errorCode = status;
}

void FormatDecimal(int value, char *buffer) {
    wsprintfA(buffer, "%d", value);
}
