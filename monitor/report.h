// The change report: a queued change, or no change, as the script's string or five-element array.
#pragma once

#include <stdint.h>

struct ExtenderInstance;

// Reports the first queued change and removes it from the queue. On a failed host string
// records 1013 and leaves the change at the head of the queue. The queue must not be empty.
void ReportFirstChange(ExtenderInstance *instance, int32_t arrayFlag);

// The result of a wait that found nothing: an empty path, or the array of an empty path and zeros.
void ReportNoChange(ExtenderInstance *instance, int32_t arrayFlag);

// Writes a UTC file time as local YYYY:MM:DD:HH:MM:SS and a terminator into text (20 bytes).
// A time the system cannot convert gives 0000:00:00:00:00:00.
void FormatLocalTime(uint64_t fileTime, char *text);
