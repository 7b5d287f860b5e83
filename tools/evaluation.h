// The evaluator's state, shared by the statement walk (evaluator.cpp) and the function calls (calls.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "script.h"

struct Evaluation {
    const std::string &scriptName;
    const ScriptOutput &output;
    std::map<std::string, Value> variables;  // by lower-case name
    ScriptStatus status = kScriptDone;
    bool exited = false;

    // Reports a script error naming the line; returns false so that callers can return it.
    bool Fail(int line, const std::string &message);
    // Reports an extender error with the extender's message alone; returns false.
    bool ExtenderFailed(const std::string &message);
};

// The text of an integer or a text value, as StrCat and Message show it. False (with the error reported)
// for an array.
bool TextOfValue(Evaluation &ev, int line, const Value &value, std::string *text);

// Calls a built-in or an extender function with evaluated arguments. asStatement: the call stands on a line
// of its own, so a function without a result may be called.
bool CallFunction(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement,
                  Value *result);

// Releases the extender that AddExtender loaded, reporting what it left behind.
void ReleaseExtender(Evaluation &ev);
