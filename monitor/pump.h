// The message pump of a wait: the thread's window messages are dispatched while the extender waits or walks.
#pragma once

struct ExtenderInstance;

// Dispatches the messages of the thread until none is left, for at most a short slice of time: a window
// that receives messages faster than they can be dispatched cannot hold back a change. A slice that ran out
// is noted in the instance, and the wait takes up what is left before it sleeps. A window procedure may call
// into the extender again on this instance; the state of the call that is running (its result, string
// service and context) is kept.
void DispatchMessagesKeepingCall(ExtenderInstance *instance);
