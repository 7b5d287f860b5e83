// The message table and error reporting: loading numbered texts and recording an error as a call's result.
#pragma once

#include <windows.h>

struct ExtenderInstance;

// The module's own handle, stored at load; every message load needs it.
extern HMODULE moduleHandle;

// Loads message id into buffer (size bytes, terminator included); an empty text if it is missing.
void LoadMessage(int id, char *buffer, int size);

// Records message id, with each "%s" replaced in turn by first and second, as the call's error result.
// The formatted text is cut to the message area and always terminated. Nothing for a null instance.
void ReportError(ExtenderInstance *instance, int id, int status, const char *first, const char *second);

// Writes value as decimal text; the buffer holds at least 12 bytes.
void FormatDecimal(int value, char *buffer);

// Copies text into a buffer of size bytes (size may be 0), cut and terminated.
void CopyBounded(char *buffer, int size, const char *text);
