// The extender session of kovrahost: one loaded module with one instance, checked for leaks at its end.
#include "session.h"

#include <stdio.h>
#include <string.h>

namespace {

// Keeps the single extender session, whose state is g_open here and the module, instance and table
// on the host's side. OpenSession sets the flag only after load, instance and table have all
// succeeded, and CloseSession clears it, so a second close reports nothing. The lookups search the
// host's table and find nothing while no session is open.
bool g_open;

void AddCount(std::vector<std::string> *problems, int count, const char *what) {
    if (count) problems->push_back("the extender left " + std::to_string(count) + " " + what);
}

}  // namespace

bool OpenSession(const char *dllName, std::string *why) {
    if (!HostLoad(dllName)) {
        *why = std::string(dllName) + " could not be loaded as an extender";
        return false;
    }
    // Clearing before the instance is created means violations during its creation still count
    // when the session closes.
    HostClearViolations();
    if (HostCreateInstance() < 0 || !HostReadTable()) {
        *why = std::string(dllName) + " could not create an instance";
        // The module must be unloaded here, because g_open is still false and CloseSession would
        // return without doing it.
        HostUnload();
        return false;
    }
    g_open = true;
    return true;
}

bool CloseSession(std::vector<std::string> *problems) {
    if (!g_open) return true;
    g_open = false;
    // The caller's list may already hold lines, so success is judged by whether it grew, not by
    // whether it is empty.
    size_t before = problems->size();
    // The instance goes before the counting, so that only what the DLL still holds after its own
    // cleanup is reported.
    if (HostInstance()) HostFreeInstance();
    AddCount(problems, HostBlocksOutstanding(), "heap blocks allocated");
    AddCount(problems, HostSearchHandlesOpen(), "search handles open");
    AddCount(problems, HostNotifyHandlesOpen(), "change notifications open");
    AddCount(problems, HostFileHandlesOpen(), "journal directory handles open");
    AddCount(problems, HostEventHandlesOpen(), "journal events open");
    for (const std::string &violation : HostViolations()) problems->push_back("interface violation: " + violation);
    HostUnload();
    return problems->size() == before;
}

bool OpenSessionOrSay(const char *dllName) {
    std::string why;
    if (OpenSession(dllName, &why)) return true;
    fprintf(stderr, "kovrahost: %s\n", why.c_str());
    return false;
}

bool CloseSessionOrSay() {
    std::vector<std::string> problems;
    bool clean = CloseSession(&problems);
    for (const std::string &problem : problems) fprintf(stderr, "kovrahost: %s\n", problem.c_str());
    return clean;
}

bool SessionOpen() {
    return g_open;
}

bool SessionConstant(const std::string &name, int32_t *value) {
    if (!g_open) return false;
    for (const HostTableEntry &entry : HostTable())
        if (entry.kind == 3 && name == entry.name) {
            // For kind 3 the value field holds the constant's raw bytes; for a function (kind 2)
            // CallExtender reads the same field as its required and optional argument counts.
            memcpy(value, entry.value, sizeof *value);
            return true;
        }
    return false;
}

// The result points into the host's table and is not a copy, so use it only while the session
// stays open.
const HostTableEntry *SessionFunction(const std::string &name) {
    if (!g_open) return nullptr;
    for (const HostTableEntry &entry : HostTable())
        if (entry.kind == 2 && name == entry.name) return &entry;
    return nullptr;
}
