// The script runner's evaluator: walks the statements, keeps the variables and computes expressions.
#include "evaluation.h"

#include "session.h"

namespace {

const int kParamCount = 9;  // param1 to param9

// Declared ahead because indexes, call arguments and operands are expressions themselves, so the
// helpers below call back into it. A false result means the error has already been reported;
// callers pass it up without a message of their own.
bool Evaluate(Evaluation &ev, int line, const Expr &e, Value *out);

// Keeps only 32 bits, so a caller with a wider result checks the range first, as Arithmetic does.
Value Integer(int64_t value) {
    Value v;
    v.kind = kValueInteger;
    v.integer = (int32_t)value;
    return v;
}

const char *KindName(const Value &v) {
    return v.kind == kValueInteger ? "a number" : v.kind == kValueText ? "a text" : "an array";
}

bool EvaluateConstant(Evaluation &ev, int line, const std::string &name, Value *out) {
    int32_t value;
    // Answered before the session is asked, so both work with no extender loaded.
    if (name == "@true") value = 1;
    else if (name == "@false") value = 0;
    else if (!SessionConstant(name, &value))
        return ev.Fail(line, "unknown constant " + name + (SessionOpen() ? "" : " (AddExtender loads the extender's constants)"));
    *out = Integer(value);
    return true;
}

// A variable exists from its first assignment on; reading it earlier is an error, not 0 or an
// empty text. The lookup is exact, so name must already be in lower case.
bool EvaluateVariable(Evaluation &ev, int line, const std::string &name, Value *out) {
    auto found = ev.variables.find(name);
    if (found == ev.variables.end()) {
        // Matches param1 to param9 only. With two arguments given, reading param3 reports that the
        // script was given 2 arguments.
        if (name.size() == 6 && name.compare(0, 5, "param") == 0 && name[5] >= '1' && name[5] <= '9')
            return ev.Fail(line, name + " has no value: the script was given " +
                                     std::to_string(ev.variables["param0"].integer) + " arguments");
        return ev.Fail(line, "the variable " + name + " has no value");
    }
    *out = found->second;
    return true;
}

bool EvaluateElement(Evaluation &ev, int line, const Expr &e, Value *out) {
    Value array, index;
    if (!EvaluateVariable(ev, line, e.text, &array) || !Evaluate(ev, line, e.operands[0], &index)) return false;
    if (array.kind != kValueArray) return ev.Fail(line, e.text + " is " + KindName(array) + ", not an array");
    if (index.kind != kValueInteger) return ev.Fail(line, "the index of " + e.text + " is " + KindName(index) + ", not a number");
    // Signed, so an empty array gives -1 and even index 0 is refused below; with three elements
    // last is 2 and index 3 fails.
    int last = (int)array.elements.size() - 1;
    if (index.integer < 0 || index.integer > last)
        return ev.Fail(line, "the index " + std::to_string(index.integer) + " is outside " + e.text + "[0] to " +
                                 e.text + "[" + std::to_string(last) + "]");
    *out = array.elements[index.integer];
    return true;
}

bool Compare(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    if (a.kind == kValueArray || b.kind == kValueArray || a.kind != b.kind)
        return ev.Fail(line, "'" + op + "' compares two numbers or two texts, not " + KindName(a) + " and " + KindName(b));
    // Negative, zero or positive, like strcmp. Texts compare character by character, so case
    // counts and "10" sorts before "9".
    int order = a.kind == kValueInteger ? (a.integer < b.integer ? -1 : a.integer > b.integer)
                                        : a.text.compare(b.text);
    // The last branch takes whatever is not listed as >=, so a new operator needs its own test
    // here.
    bool result = op == "==" ? order == 0 : op == "!=" ? order != 0 : op == "<" ? order < 0
                : op == ">"  ? order > 0  : op == "<=" ? order <= 0 : order >= 0;
    *out = Integer(result);
    return true;
}

bool Arithmetic(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    if (a.kind != kValueInteger || b.kind != kValueInteger)
        return ev.Fail(line, "'" + op + "' works on two numbers, not " + KindName(a) + " and " + KindName(b) +
                                 (op == "+" ? " (StrCat joins texts)" : ""));
    // Computed in 64 bits so that an overflow can be seen: 2147483647 + 1 gives 2147483648, which
    // the next line refuses instead of letting Integer wrap it.
    int64_t result = op == "+" ? (int64_t)a.integer + b.integer : (int64_t)a.integer - b.integer;
    if (result < INT32_MIN || result > INT32_MAX) return ev.Fail(line, "the result of '" + op + "' does not fit in 32 bits");
    *out = Integer(result);
    return true;
}

// Arguments are evaluated left to right, and the function is called only when all of them
// succeeded.
bool EvaluateCall(Evaluation &ev, int line, const Expr &e, bool asStatement, Value *out) {
    std::vector<Value> args(e.operands.size());
    for (size_t i = 0; i < args.size(); i++)
        if (!Evaluate(ev, line, e.operands[i], &args[i])) return false;
    return CallFunction(ev, line, e, args, asStatement, out);
}

bool Evaluate(Evaluation &ev, int line, const Expr &e, Value *out) {
    switch (e.kind) {
    case kExprNumber: *out = Integer(e.number); return true;
    case kExprString:
        out->kind = kValueText;
        out->text = e.text;
        return true;
    case kExprConstant: return EvaluateConstant(ev, line, e.text, out);
    case kExprVariable: return EvaluateVariable(ev, line, e.text, out);
    case kExprElement: return EvaluateElement(ev, line, e, out);
    case kExprCall: return EvaluateCall(ev, line, e, false, out);
    case kExprNegate: {
        Value v;
        if (!Evaluate(ev, line, e.operands[0], &v)) return false;
        // Negating as 0 - v reuses the type and range checks: the negative of -2147483648 is
        // reported as not fitting.
        return Arithmetic(ev, line, "-", Integer(0), v, out);
    }
    case kExprBinary: {
        Value a, b;
        if (!Evaluate(ev, line, e.operands[0], &a) || !Evaluate(ev, line, e.operands[1], &b)) return false;
        if (e.text == "+" || e.text == "-") return Arithmetic(ev, line, e.text, a, b, out);
        return Compare(ev, line, e.text, a, b, out);
    }
    }
    return ev.Fail(line, "internal error: unknown expression");
}

// The condition of an If or While: a number, true when not 0.
bool EvaluateCondition(Evaluation &ev, const Stmt &s, bool *holds) {
    Value v;
    if (!Evaluate(ev, s.line, s.expr, &v)) return false;
    if (v.kind != kValueInteger)
        return ev.Fail(s.line, std::string("the condition is ") + KindName(v) + ", not a number; compare it with == or !=");
    *holds = v.integer != 0;
    return true;
}

// Returns false only after a reported error. Exit returns true with ev.exited set, which unwinds
// the enclosing bodies and loops without counting as a failure.
bool Execute(Evaluation &ev, const std::vector<Stmt> &body) {
    for (const Stmt &s : body) {
        bool holds = false;
        Value ignored;
        switch (s.kind) {
        case kStmtAssign: {
            Value v;
            if (!Evaluate(ev, s.line, s.expr, &v)) return false;
            // Stored after the evaluation, so x = x + 1 reads the old value. The new value may be
            // of another kind than the old one.
            ev.variables[s.name] = v;
            break;
        }
        case kStmtCall:
            if (!EvaluateCall(ev, s.line, s.expr, true, &ignored)) return false;
            break;
        case kStmtIf:
            if (!EvaluateCondition(ev, s, &holds) || !Execute(ev, holds ? s.body : s.elseBody)) return false;
            break;
        case kStmtWhile:
            // Tested before the condition, so after an Exit in the body the condition, which may
            // call functions, is not evaluated again.
            while (!ev.exited) {
                if (!EvaluateCondition(ev, s, &holds)) return false;
                if (!holds) break;
                if (!Execute(ev, s.body)) return false;
            }
            break;
        case kStmtExit: ev.exited = true; break;
        }
        // Stands after the switch because break leaves only the switch; it also catches an Exit
        // from a nested body.
        if (ev.exited) return true;
    }
    return true;
}

}  // namespace

bool Evaluation::Fail(int line, const std::string &message) {
    output.err(scriptName + ":" + std::to_string(line) + ": " + message);
    status = kScriptError;
    return false;
}

// Adds no script name or line, and sets a status of its own so that the caller of RunScript can
// tell an extender error from a script error.
bool Evaluation::ExtenderFailed(const std::string &message) {
    output.err(message);
    status = kScriptExtenderError;
    return false;
}

ScriptStatus RunScript(const std::vector<Stmt> &script, const std::string &scriptName,
                       const std::vector<std::string> &args, const ScriptOutput &output) {
    Evaluation ev{scriptName, output, {}};
    // Counts all arguments, also those past the ninth: with 12 given, param0 is 12 while param1 to
    // param9 hold the first nine.
    ev.variables["param0"] = Integer((int64_t)args.size());
    for (size_t i = 0; i < args.size() && i < (size_t)kParamCount; i++) {
        Value &param = ev.variables["param" + std::to_string(i + 1)];
        param.kind = kValueText;
        param.text = args[i];
    }
    // The result can be ignored: a failure has already set ev.status.
    Execute(ev, script);
    // Runs after a normal end, an Exit and an error alike. The status is read afterwards, so an
    // error recorded in ev during the release still reaches the caller.
    ReleaseExtender(ev);
    return ev.status;
}
