// The hooks' call counts, and the failures and actions the tests set on a hook's Nth call.
#include "hooks.h"

#include <vector>

namespace {

struct Fault {
    int target;     // the hook's call number that fails
    DWORD error;
};

struct Action {
    int target;     // the hook's call number before which it runs
    void (*run)();
};

struct HookState {
    int calls = 0;  // since HostResetCounters
    int seen = 0;   // since the module loaded; faults and actions count against it
    DWORD everyCallError = 0;  // when set, every call fails with it
    DWORD lastFailure = 0;     // the error of the last call that failed, since HostResetCounters
    std::vector<Fault> faults;
    std::vector<Action> actions;
};

HookState g_hooks[kHookCount];

}  // namespace

bool TakeFault(HostHook hook, DWORD *error) {
    LockHost();
    HookState &state = g_hooks[hook];
    state.calls++;
    state.seen++;
    bool fail = state.everyCallError != 0;
    if (fail) *error = state.everyCallError;
    for (size_t i = 0; i < state.faults.size() && !fail; i++) {
        if (state.faults[i].target == state.seen) {
            *error = state.faults[i].error;
            state.faults.erase(state.faults.begin() + i);
            fail = true;
            break;
        }
    }
    if (fail) state.lastFailure = *error;
    void (*action)() = nullptr;
    for (size_t i = 0; i < state.actions.size(); i++) {
        if (state.actions[i].target == state.seen) {
            action = state.actions[i].run;
            state.actions.erase(state.actions.begin() + i);
            break;
        }
    }
    UnlockHost();
    if (action) action();
    return fail;
}

void NoteFailure(HostHook hook) {
    DWORD error = GetLastError();
    LockHost();
    g_hooks[hook].lastFailure = error;
    UnlockHost();
    SetLastError(error);
}

void ResetHookState() {
    for (HookState &state : g_hooks) state = HookState();
}

void ResetHookCounters() {
    for (HookState &state : g_hooks) {
        state.calls = 0;
        state.lastFailure = 0;
    }
}

void ClearHookFaults() {
    for (HookState &state : g_hooks) {
        state.faults.clear();
        state.actions.clear();
        state.everyCallError = 0;
    }
}

void HostFailCall(HostHook hook, int nth, DWORD error) {
    if (hook < 0 || hook >= kHookCount || nth <= 0) return;
    LockHost();
    HookState &state = g_hooks[hook];
    state.faults.push_back(Fault{state.seen + nth, error});
    UnlockHost();
}

void HostFailEveryCall(HostHook hook, DWORD error) {
    if (hook < 0 || hook >= kHookCount) return;
    LockHost();
    g_hooks[hook].everyCallError = error;
    UnlockHost();
}

DWORD HostLastFailure(HostHook hook) {
    if (hook < 0 || hook >= kHookCount) return 0;
    LockHost();
    DWORD error = g_hooks[hook].lastFailure;
    UnlockHost();
    return error;
}

void HostRunBefore(HostHook hook, int nth, void (*action)()) {
    if (hook < 0 || hook >= kHookCount || nth <= 0 || !action) return;
    LockHost();
    HookState &state = g_hooks[hook];
    state.actions.push_back(Action{state.seen + nth, action});
    UnlockHost();
}

int HostCalls(HostHook hook) {
    if (hook < 0 || hook >= kHookCount) return 0;
    LockHost();
    int n = g_hooks[hook].calls;
    UnlockHost();
    return n;
}
