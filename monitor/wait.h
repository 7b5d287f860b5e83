// The wait loop: KovraWait blocks on every change notification and the thread's messages at once.
#pragma once

#include <stdint.h>

struct ExtenderInstance;

// Waits up to timeout ms (-1 without limit, 0 or below not at all) for a queued change and reports
// the oldest one, as a path or, with arrayFlag set, as the five-element array.
void KovraWait(ExtenderInstance *instance, int32_t timeout, int32_t arrayFlag);

// Dispatches the messages of the thread until none is left, for at most a short slice of time: a window
// that receives messages faster than they can be dispatched cannot hold back a change. A slice that ran out
// is noted in the instance, and the wait takes up what is left before it sleeps. A window procedure may call
// into the extender again on this instance; the state of the call that is running (its result, string
// service and context) is kept.
void DispatchMessagesKeepingCall(ExtenderInstance *instance);
