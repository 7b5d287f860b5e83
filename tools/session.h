// The extender session every kovrahost command uses: load the DLL, create the instance, read the table, and
// at the end free it all and say on standard error what the DLL left behind.
#pragma once

#include <string>
#include <vector>

#include "host.h"

// Loads the module, creates the instance and reads the table. On failure sets *why, leaves nothing loaded
// and returns false.
bool OpenSession(const char *dllName, std::string *why);

// Frees the instance (request -3) and unloads the module. Every heap block, handle or interface violation
// the DLL left behind is added to *problems as one line; returns false when there was any. Does nothing
// when no session is open.
bool CloseSession(std::vector<std::string> *problems);

// The same two for the commands: problems go to standard error, one line each, after "kovrahost: ".
bool OpenSessionOrSay(const char *dllName);
bool CloseSessionOrSay();

// Whether a session is open.
bool SessionOpen();

// The integer value of an extender constant (lower-case name with its '@'), or false when the table has none.
bool SessionConstant(const std::string &name, int32_t *value);

// The table entry of an extender function (lower-case name), or null.
const HostTableEntry *SessionFunction(const std::string &name);
