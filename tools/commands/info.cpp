// kovrahost info: the extender's title, version and interface, its table, and KovraVersion's three answers.
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "session.h"

namespace {

// "string, integer [, integer]": the parameter list of a function entry, optional ones in brackets.
std::string ParameterList(const HostTableEntry &entry) {
    std::string params;
    // For a function entry, value[0] counts the required parameters and value[1] the optional ones
    // that follow them.
    int required = entry.value[0], count = required + entry.value[1];
    for (int i = 0; i < count; i++) {
        // Each byte packs two parameter types, the low four bits first: parameter 3 is in the high
        // half of byte 1.
        int type = entry.paramTypes[i / 2] >> (i % 2 * 4) & 0xF;
        // The bracket opens once, at the first optional parameter, and closes after the loop. One
        // required string and two optional integers give "string [, integer, integer]".
        if (i == required) params += i ? " [, " : "[";
        else if (i) params += ", ";
        params += type == 1 ? "string" : "integer";
    }
    if (count > required) params += "]";
    return params;
}

void PrintTable() {
    for (const HostTableEntry &entry : HostTable()) {
        if (entry.kind == 3) {
            int32_t value;
            // A constant keeps its 32-bit value in the bytes that hold a function's parameter
            // counts; memcpy reads them whatever their alignment.
            memcpy(&value, entry.value, sizeof value);
            printf("  constant %-14s = %d\n", entry.name, value);
        } else {
            printf("  function %-14s id %2d (%s)\n", entry.name, entry.id, ParameterList(entry).c_str());
        }
    }
}

}  // namespace

int InfoCommand() {
    if (!OpenSessionOrSay(kExtenderFile)) return kExitError;
    char title[256] = {};
    int32_t version = HostQuery(1, title, sizeof title);
    int32_t offered[] = {1, 2};
    printf("%s, version %d, interface %d\n", title, version, HostQuery(2, offered, 2));
    printf("extender table, %u entries:\n", (unsigned)HostTable().size());
    PrintTable();
    // C++ does not fix the order in which these three calls run, so none may depend on another.
    printf("KovraVersion(): %d, functions %d, constants %d\n", HostCall("kovraversion").value.integer,
           HostCall("kovraversion", {1}).value.integer, HostCall("kovraversion", {2}).value.integer);
    return CloseSessionOrSay() ? kExitOk : kExitError;
}
