// The wait loop: KovraWait blocks on every change notification and the thread's messages at once.
#pragma once

#include <stdint.h>

struct ExtenderInstance;

// Waits up to timeout ms (-1 without limit, 0 or below not at all) for a queued change and reports
// the oldest one, as a path or, with arrayFlag set, as the five-element array.
void KovraWait(ExtenderInstance *instance, int32_t timeout, int32_t arrayFlag);
