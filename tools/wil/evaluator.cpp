// The script runner's evaluator: walks the statements, keeps the variables and computes expressions.
#include "evaluation.h"

#include <math.h>

#include "interrupt.h"
#include "session.h"

namespace {

// Arguments past the ninth get no variable, though param0 still counts them: with 12 arguments
// param0 is 12 and param9 is the last one set.
const int kParamCount = 9;  // param1 to param9

// Declared ahead because elements, operators and calls evaluate their operands through it, and it
// in turn calls them.
bool Evaluate(Evaluation &ev, int line, const Expr &e, Value *out);

// Narrows to 32 bits without a check, so a caller whose value may be larger must test the range
// first, as Arithmetic does.
Value Integer(int64_t value) {
    Value v;
    v.kind = kValueInteger;
    v.integer = (int32_t)value;
    return v;
}

// Built-in constants are looked up before the extender's, so a built-in wins when both define a
// name. The extender's are found only while its session is open, that is, once AddExtender has
// run.
bool EvaluateConstant(Evaluation &ev, int line, const std::string &name, Value *out) {
    int32_t value;
    if (BuiltinTextConstant(name, &out->text)) {
        out->kind = kValueText;
        return true;
    }
    if (!BuiltinConstant(name, &value) && !SessionConstant(name, &value))
        return ev.Fail(line, "unknown constant " + name + (SessionOpen() ? "" : " (AddExtender loads the extender's constants)"));
    *out = Integer(value);
    return true;
}

// Gives a copy, so changing the result leaves the variable as it was. CheckScript only makes sure
// that some statement assigns the name; one assigned in a branch not taken is caught here.
bool EvaluateVariable(Evaluation &ev, int line, const std::string &name, Value *out) {
    auto found = ev.variables.find(name);
    if (found == ev.variables.end()) {
        // The checker accepts param1 to param9 whatever the script was given. With two arguments,
        // a use of param3 passes the check and stops here, with the count taken from param0.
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
    // Unlike arithmetic, an index is not converted: the text "2" is refused even though "2" + 1
    // works.
    if (index.kind != kValueInteger) return ev.Fail(line, "the index of " + e.text + " is " + KindName(index) + ", not a number");
    // Signed, so that an empty array gives -1 and even index 0 is then outside the range.
    int last = (int)array.elements.size() - 1;
    if (index.integer < 0 || index.integer > last)
        return ev.Fail(line, "the index " + std::to_string(index.integer) + " is outside " + e.text + "[0] to " +
                                 e.text + "[" + std::to_string(last) + "]");
    *out = array.elements[index.integer];
    return true;
}

// Two texts compare byte by byte; a number compares with a number, or with a text of decimal digits of any
// length (an argument, a file's size beyond 32 bits) as that number.
bool Compare(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    double x = 0, y = 0;
    bool texts = a.kind == kValueText && b.kind == kValueText;
    // The kinds of both sides choose the comparison: 10 < 9 gives 0, but "10" < "9" gives 1
    // because the byte '1' comes before '9'. With "10" == 10 one side is a number, so both are
    // read as reals and the result is 1.
    if (!texts && !(RealOfValue(a, &x) && RealOfValue(b, &y)))
        return ev.Fail(line, "'" + op + "' compares two numbers or two texts, not " + KindName(a) + " and " + KindName(b));
    // Both ways of comparing end in one sign: negative, 0 or positive. The operators below test
    // only that sign, and one not named there is taken as >=.
    int order = texts ? a.text.compare(b.text) : x < y ? -1 : x > y;
    bool result = op == "==" ? order == 0 : op == "!=" ? order != 0 : op == "<" ? order < 0
                : op == ">"  ? order > 0  : op == "<=" ? order <= 0 : order >= 0;
    *out = Integer(result);
    return true;
}

bool NotTwoNumbers(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b) {
    return ev.Fail(line, "'" + op + "' works on two numbers, not " + KindName(a) + " and " + KindName(b) +
                             (op == "+" ? " (StrCat joins texts)" : ""));
}

// + - * / mod where either side is a real, or a text of digits beyond 32 bits: a real result.
bool RealArithmetic(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    double x, y;
    if (!RealOfValue(a, &x) || !RealOfValue(b, &y)) return NotTwoNumbers(ev, line, op, a, b);
    // Tested before the division, so that a zero divisor stops the script with a message instead
    // of giving an infinity or NaN.
    if ((op == "/" || op == "mod") && y == 0) return ev.Fail(line, "'" + op + "' by 0");
    double result = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : op == "/" ? x / y : fmod(x, y);
    *out = RealValue(result);
    return true;
}

// + - * / mod on two whole numbers: 32-bit results, division truncated toward 0, the remainder with the sign
// of the dividend. Reals and texts of digits beyond 32 bits go to RealArithmetic.
bool Arithmetic(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    // One side that is not a whole number is enough to leave integer arithmetic. Arrays and texts
    // without digits go this way too, and RealArithmetic reports them.
    if (!IsWholeNumber(a) || !IsWholeNumber(b)) return RealArithmetic(ev, line, op, a, b, out);
    int32_t first, second;
    NumberOfValue(a, &first);
    NumberOfValue(b, &second);
    // Computed in 64 bits, where no result of two 32-bit operands can overflow. That includes
    // -2147483648 / -1, which would overflow in 32 bits. For signs, -7 / 2 gives -3 and -7 mod 2
    // gives -1.
    int64_t x = first, y = second, result;
    if ((op == "/" || op == "mod") && y == 0) return ev.Fail(line, "'" + op + "' by 0");
    if (op == "+") result = x + y;
    else if (op == "-") result = x - y;
    else if (op == "*") result = x * y;
    else if (op == "/") result = x / y;
    else result = x % y;
    // Must come before Integer, which would cut the value silently: 2147483647 + 1 is 2147483648
    // and stops the script here.
    if (result < INT32_MIN || result > INT32_MAX) return ev.Fail(line, "the result of '" + op + "' does not fit in 32 bits");
    *out = Integer(result);
    return true;
}

// && and || on two numbers, each true when not 0; both sides are always evaluated.
bool Logic(Evaluation &ev, int line, const std::string &op, const Value &a, const Value &b, Value *out) {
    double x, y;
    if (!RealOfValue(a, &x) || !RealOfValue(b, &y)) return NotTwoNumbers(ev, line, op, a, b);
    *out = Integer(op == "&&" ? x != 0 && y != 0 : x != 0 || y != 0);
    return true;
}

bool EvaluateUnary(Evaluation &ev, int line, const Expr &e, Value *out) {
    Value v;
    if (!Evaluate(ev, line, e.operands[0], &v)) return false;
    // Negation is 0 - v, so it shares subtraction's conversions and range check: -"5" gives -5,
    // and negating -2147483648 is an error.
    if (e.text == "-") return Arithmetic(ev, line, "-", Integer(0), v, out);
    double n;
    if (!RealOfValue(v, &n)) return ev.Fail(line, std::string("'!' works on a number, not ") + KindName(v));
    *out = Integer(n == 0);
    return true;
}

bool EvaluateBinary(Evaluation &ev, int line, const Expr &e, Value *out) {
    Value a, b;
    // The right side is computed before the operator is looked at. A test such as i < n && a[i] ==
    // 0 therefore still fails when i is outside the array.
    if (!Evaluate(ev, line, e.operands[0], &a) || !Evaluate(ev, line, e.operands[1], &b)) return false;
    const std::string &op = e.text;
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "mod") return Arithmetic(ev, line, op, a, b, out);
    if (op == "&&" || op == "||") return Logic(ev, line, op, a, b, out);
    return Compare(ev, line, op, a, b, out);
}

bool EvaluateCall(Evaluation &ev, int line, const Expr &e, bool asStatement, Value *out) {
    // Arguments are computed from left to right, and the first failure returns before the function
    // is called.
    std::vector<Value> args(e.operands.size());
    for (size_t i = 0; i < args.size(); i++)
        if (!Evaluate(ev, line, e.operands[i], &args[i])) return false;
    return CallFunction(ev, line, e, args, asStatement, out);
}

// On false, callers pass the failure up without adding a message; what went wrong is kept in
// ev.status.
bool Evaluate(Evaluation &ev, int line, const Expr &e, Value *out) {
    switch (e.kind) {
    case kExprNumber: *out = Integer(e.number); return true;
    case kExprReal: *out = RealValue(e.real); return true;
    case kExprString:
        out->kind = kValueText;
        out->text = e.text;
        return true;
    case kExprConstant: return EvaluateConstant(ev, line, e.text, out);
    case kExprVariable: return EvaluateVariable(ev, line, e.text, out);
    case kExprElement: return EvaluateElement(ev, line, e, out);
    // A call inside an expression is never a statement, so asStatement is false here; only Execute
    // passes true.
    case kExprCall: return EvaluateCall(ev, line, e, false, out);
    case kExprUnary: return EvaluateUnary(ev, line, e, out);
    case kExprBinary: return EvaluateBinary(ev, line, e, out);
    }
    return ev.Fail(line, "internal error: unknown expression");
}

// The condition of an If or While: a number, true when not 0.
bool EvaluateCondition(Evaluation &ev, const Stmt &s, bool *holds) {
    Value v;
    if (!Evaluate(ev, s.line, s.expr, &v)) return false;
    // Texts of digits count as numbers here: "0" is false and "12" is true, while "abc" stops the
    // script.
    double n;
    if (!RealOfValue(v, &n))
        return ev.Fail(s.line, std::string("the condition is ") + KindName(v) + ", not a number; compare it with == or !=");
    *holds = n != 0;
    return true;
}

// False means that the run failed or was interrupted. Exit returns true with ev.exited set, so
// callers must look at that flag as well.
bool Execute(Evaluation &ev, const std::vector<Stmt> &body) {
    for (const Stmt &s : body) {
        if (Interrupted()) return ev.Interrupt(s.line);
        bool holds = false;
        Value ignored;
        switch (s.kind) {
        case kStmtAssign: {
            Value v;
            // Computed into a local first, so a failing expression leaves the variable's old value
            // in place.
            if (!Evaluate(ev, s.line, s.expr, &v)) return false;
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
            // Execute returns true after an Exit in the body, so the loop tests the flag before it
            // would evaluate the condition again.
            while (!ev.exited) {
                // Needed besides the check at the top of Execute: a loop with an empty body never
                // reaches that one, and Ctrl+C could not stop it.
                if (Interrupted()) return ev.Interrupt(s.line);
                if (!EvaluateCondition(ev, s, &holds)) return false;
                if (!holds) break;
                if (!Execute(ev, s.body)) return false;
            }
            break;
        case kStmtExit: ev.exited = true; break;
        }
        // Passes an Exit inside an If or While outwards: each level returns here instead of going
        // on to its next statement.
        if (ev.exited) return true;
    }
    return true;
}

}  // namespace

// Reports and sets the status but stops nothing by itself; the script ends because each caller
// returns the false upwards.
bool Evaluation::Fail(int line, const std::string &message) {
    output.err(scriptName + ":" + std::to_string(line) + ": " + message);
    status = kScriptError;
    return false;
}

bool Evaluation::FailMinor(int line, int number, const std::string &message, Value *result) {
    // Ends with kScriptCallFailed, which keeps a refused operation apart from a mistake in the
    // script. lastError stays as it was, since no later statement can read it.
    if (errorMode == kErrorModeCancel) {
        output.err(scriptName + ":" + std::to_string(line) + ": " + message);
        status = kScriptCallFailed;
        return false;
    }
    if (errorMode == kErrorModeNotify) output.err(scriptName + ":" + std::to_string(line) + ": " + message);
    // Kept under both remaining modes; a later failure overwrites it, and success does not clear
    // it here.
    lastError = number;
    *result = Integer(0);
    return true;
}

bool Evaluation::Interrupt(int line) {
    output.err(scriptName + ":" + std::to_string(line) + ": stopped by Ctrl+C");
    status = kScriptInterrupted;
    return false;
}

const char *KindName(const Value &v) {
    return v.kind == kValueInteger || v.kind == kValueReal ? "a number" : v.kind == kValueText ? "a text" : "an array";
}

ScriptStatus RunScript(const std::vector<Stmt> &script, const std::string &scriptName,
                       const std::vector<std::string> &args, const ScriptOutput &output, int *exitCode) {
    Evaluation ev(scriptName, output);
    // Set before the first statement because the message for a missing parameter reads it.
    ev.variables["param0"] = Integer((int64_t)args.size());
    for (size_t i = 0; i < args.size() && i < (size_t)kParamCount; i++) {
        Value &param = ev.variables["param" + std::to_string(i + 1)];
        param.kind = kValueText;
        param.text = args[i];
    }
    // The return value is not needed, as ev.status holds the outcome. EndRun must follow a failure
    // or Ctrl+C too, or the script's open files and the loaded extender would be left behind.
    Execute(ev, script);
    EndRun(ev);
    if (exitCode) *exitCode = ev.exitCode;
    return ev.status;
}

ScriptStatus RunScriptText(const std::string &raw, const std::string &scriptName,
                           const std::vector<std::string> &args, const ScriptOutput &output, int *exitCode) {
    // Set at once, so that a script refused before it runs also gives -1.
    if (exitCode) *exitCode = -1;
    std::string text;
    std::vector<Stmt> script;
    ScriptError error;
    std::vector<ScriptError> errors;
    // Conversion and parsing yield a single error each and end the attempt; only a script that
    // parses reaches CheckScript, which can add many.
    if (!ScriptTextToAnsi(raw, &text, &error) || !ParseScript(text, &script, &error)) errors.push_back(error);
    else CheckScript(script, &errors);
    for (const ScriptError &e : errors) output.err(scriptName + ":" + std::to_string(e.line) + ": " + e.message);
    // One error is enough to keep the whole script from running, so no statement has taken effect
    // when this returns.
    if (!errors.empty()) return kScriptError;
    return RunScript(script, scriptName, args, output, exitCode);
}
