// The script runner's checker: looks at every statement of every branch before the first one runs, so that
// a wrong name or argument count in a branch not taken, or after a long wait, is found at once.
#include "evaluation.h"

#include <algorithm>
#include <set>

#include "session.h"

namespace {

const int kParamCount = 9;  // param0 to param9 exist before the first statement

struct ExtenderFunction {
    std::string name;  // lower case
    size_t required, optional;
};

// What the script may name: the extenders' functions and constants, the variables it assigns.
struct Names {
    bool anyExtender = false;
    std::vector<ExtenderFunction> functions;
    std::set<std::string> constants;
    std::set<std::string> assigned;
    std::vector<ScriptError> *errors;

    std::set<std::string> named;  // "line:lower-case name" of each unknown name reported

    void Add(int line, const std::string &message) { errors->push_back({line, message}); }
    // A problem with a name, once per line whatever its spelling: a name used four times on a line is one
    // mistake, reported as it was first written.
    void AddForName(int line, const std::string &lowerName, const std::string &message) {
        if (named.insert(std::to_string(line) + ":" + lowerName).second) Add(line, message);
    }
};

void CollectAssigned(const std::vector<Stmt> &body, Names &names) {
    for (const Stmt &s : body) {
        if (s.kind == kStmtAssign) names.assigned.insert(s.name);
        CollectAssigned(s.body, names);
        CollectAssigned(s.elseBody, names);
    }
}

// Loads the extender that an AddExtender names and keeps its table's names; frees it again at once.
void ReadExtenderTable(const Stmt &s, Names &names) {
    names.anyExtender = true;
    if (s.expr.operands.size() != 1) return;  // the count is reported with the other calls
    const Expr &file = s.expr.operands[0];
    if (file.kind != kExprString)
        return names.Add(s.line, "AddExtender takes the extender's file name as a text in quotes, so that the script can be checked before it runs");
    std::string why;
    if (!OpenSession(file.text.c_str(), &why)) return names.Add(s.line, why);
    for (const HostTableEntry &entry : HostTable()) {
        if (entry.kind == 2) names.functions.push_back({entry.name, entry.value[0], entry.value[1]});
        if (entry.kind == 3) names.constants.insert(entry.name);
    }
    std::vector<std::string> problems;
    CloseSession(&problems);
    for (const std::string &problem : problems) names.Add(s.line, problem);
}

void CollectExtenders(const std::vector<Stmt> &body, Names &names) {
    for (const Stmt &s : body) {
        if (s.kind == kStmtCall && s.expr.text == "addextender") ReadExtenderTable(s, names);
        CollectExtenders(s.body, names);
        CollectExtenders(s.elseBody, names);
    }
}

void CheckCount(int line, const Expr &call, size_t least, size_t most, Names &names) {
    size_t given = call.operands.size();
    if (given < least || given > most) names.Add(line, call.name + " takes " + ArgumentCountText(least, most) + ", not " + std::to_string(given));
}

void CheckCall(int line, const Expr &call, bool asStatement, Names &names) {
    if (const Builtin *builtin = FindBuiltin(call.text)) {
        CheckCount(line, call, builtin->least, (size_t)(int64_t)builtin->most, names);
        if (!builtin->givesValue && !asStatement) names.Add(line, call.name + " gives no value; call it on a line of its own");
        return;
    }
    for (const ExtenderFunction &f : names.functions)
        if (f.name == call.text) return CheckCount(line, call, f.required, f.required + f.optional, names);
    names.AddForName(line, call.text, "unknown function " + call.name + (names.anyExtender ? "" : " (AddExtender loads the extender's functions)"));
}

bool IsParam(const std::string &name) {
    return name.size() == 6 && name.compare(0, 5, "param") == 0 && name[5] >= '0' && name[5] <= '0' + kParamCount;
}

void CheckExpr(int line, const Expr &e, bool asStatement, Names &names) {
    int32_t value;
    std::string text;
    switch (e.kind) {
    case kExprCall: CheckCall(line, e, asStatement, names); break;
    case kExprConstant:
        if (!BuiltinConstant(e.text, &value) && !BuiltinTextConstant(e.text, &text) && !names.constants.count(e.text))
            names.AddForName(line, e.text, "unknown constant " + e.name + (names.anyExtender ? "" : " (AddExtender loads the extender's constants)"));
        break;
    case kExprVariable:
    case kExprElement:
        if (!IsParam(e.text) && !names.assigned.count(e.text))
            names.AddForName(line, e.text, "the variable " + e.name + " is never given a value");
        break;
    default: break;
    }
    for (const Expr &operand : e.operands) CheckExpr(line, operand, false, names);
}

void CheckBody(const std::vector<Stmt> &body, Names &names) {
    for (const Stmt &s : body) {
        if (s.kind != kStmtExit) CheckExpr(s.line, s.expr, s.kind == kStmtCall, names);
        CheckBody(s.body, names);
        CheckBody(s.elseBody, names);
    }
}

}  // namespace

bool CheckScript(const std::vector<Stmt> &script, std::vector<ScriptError> *errors) {
    std::vector<ScriptError> found;
    Names names;
    names.errors = &found;
    CollectAssigned(script, names);
    CollectExtenders(script, names);
    CheckBody(script, names);
    std::stable_sort(found.begin(), found.end(), [](const ScriptError &a, const ScriptError &b) { return a.line < b.line; });
    errors->insert(errors->end(), found.begin(), found.end());
    return found.empty();
}
