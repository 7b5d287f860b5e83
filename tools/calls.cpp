// The script runner's function calls: the built-ins AddExtender, StrCat and Message, and the extender's
// functions, marshalled by the extender table the way the interpreter does.
#include "evaluation.h"

#include "session.h"

namespace {

// Passing (size_t)-1 as most means there is no upper limit, as StrCat does. On false the failure
// has already been recorded through ev.Fail, so a caller just returns false. Callers run this
// before they index args, which may be shorter than they expect.
bool ArgumentCount(Evaluation &ev, int line, const Expr &call, size_t given, size_t least, size_t most) {
    if (given >= least && given <= most) return true;
    // The bounds choose the wording: 2 and 2 give "2", 1 and no limit give "at least 1", 1 and 3
    // give "1 to 3".
    std::string wanted = least == most ? std::to_string(least) : most == (size_t)-1 ? "at least " + std::to_string(least)
                                                                                    : std::to_string(least) + " to " + std::to_string(most);
    return ev.Fail(line, call.name + " takes " + wanted + " argument" + (most == 1 || (most == (size_t)-1 && least == 1) ? "" : "s") + ", not " +
                             std::to_string(given));
}

// Guards the built-ins that leave *result unset: used inside an expression they fail here, so no
// caller goes on with a value that was never written.
bool NeedsStatement(Evaluation &ev, int line, const Expr &call, bool asStatement) {
    return asStatement || ev.Fail(line, call.name + " gives no value; call it on a line of its own");
}

// The count is checked first because args[0] is read right after it. A second call fails while a
// session is open, before OpenSession is reached.
bool AddExtender(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement) {
    if (!ArgumentCount(ev, line, call, args.size(), 1, 1) || !NeedsStatement(ev, line, call, asStatement)) return false;
    if (args[0].kind != kValueText) return ev.Fail(line, "AddExtender takes the extender's file name as a text");
    if (SessionOpen()) return ev.Fail(line, "an extender is already loaded; this runner loads one");
    std::string why;
    return OpenSession(args[0].text.c_str(), &why) || ev.Fail(line, why);
}

// Joins the arguments in order, numbers in decimal: "a", 5, "b" gives "a5b". *result is cleared
// before the arguments are read, so it must not be one of them. After a failure on an array it
// holds only the part joined so far.
bool StrCat(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, Value *result) {
    if (!ArgumentCount(ev, line, call, args.size(), 1, (size_t)-1)) return false;
    result->kind = kValueText;
    result->text.clear();
    for (const Value &v : args) {
        std::string text;
        if (!TextOfValue(ev, line, v, &text)) return false;
        result->text += text;
    }
    return true;
}

// The order of the tests matters: the count comes before args[0] and args[1] are read, and both
// conversions come before the output, so a call that fails prints nothing.
bool Message(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement) {
    std::string title, text;
    if (!ArgumentCount(ev, line, call, args.size(), 2, 2) || !NeedsStatement(ev, line, call, asStatement) ||
        !TextOfValue(ev, line, args[0], &title) || !TextOfValue(ev, line, args[1], &text))
        return false;
    ev.output.out(title + ": " + text);
    return true;
}

// Whether the table declares parameter i a text (type 1 in its four bits) rather than a number.
bool ParamIsText(const HostTableEntry &entry, size_t i) {
    // Each byte holds two parameters, the even one in the low four bits. For i = 3 this reads the
    // high half of paramTypes[1], so 0x10 there means a text. An index past the table's room
    // counts as a number.
    return i < 2 * sizeof entry.paramTypes && (entry.paramTypes[i / 2] >> (i % 2 * 4) & 0xF) == 1;
}

// A text the host may pass as a number: an optional '-' and decimal digits. The host converts it; any other
// text would silently become 0.
bool IsDecimal(const std::string &text) {
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses "" and a lone "-". The limit of 10 counts digits without the sign, so "-2147483648"
    // passes.
    if (start == text.size() || text.size() - start > 10) return false;
    for (size_t i = start; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Converts one item, either a whole result or one element of an array. *out is left as it was when
// the type is unknown.
bool ResultValue(Evaluation &ev, int line, const Expr &call, const HostItem &item, Value *out) {
    if (item.type == kHostTypeInteger) {
        out->kind = kValueInteger;
        out->integer = item.integer;
    } else if (item.type == kHostTypeString) {
        out->kind = kValueText;
        out->text = item.text;
    } else {
        return ev.Fail(line, call.name + " gave a value of type " + std::to_string(item.type) + ", which this runner does not know");
    }
    return true;
}

bool CallExtender(Evaluation &ev, int line, const Expr &call, const HostTableEntry &entry, const std::vector<Value> &args,
                  Value *result) {
    size_t required = entry.value[0], optional = entry.value[1];
    // With 1 required and 2 optional, the call takes 1 to 3 arguments.
    if (!ArgumentCount(ev, line, call, args.size(), required, required + optional)) return false;
    std::vector<HostArg> hostArgs;
    for (size_t i = 0; i < args.size(); i++) {
        const Value &v = args[i];
        std::string which = "argument " + std::to_string(i + 1) + " of " + call.name;
        if (v.kind == kValueArray) return ev.Fail(line, which + " is an array; it takes a number or a text");
        if (v.kind == kValueText && !ParamIsText(entry, i) && !IsDecimal(v.text))
            return ev.Fail(line, which + " is a number, not the text \"" + v.text + "\"");
        // The argument goes over in the script's own kind: "42" for a number parameter stays a
        // text, and a number for a text parameter stays a number. Converting it is left to the
        // host.
        if (v.kind == kValueInteger) hostArgs.push_back(HostArg((int)v.integer));
        else hostArgs.push_back(HostArg(v.text));
    }
    HostResult r = HostCall(entry.name, hostArgs);
    // On a failed call r.value.text carries the error text, so this must come before the value is
    // read as a result.
    if (r.status != 0) return ev.ExtenderFailed(r.value.text);
    if (r.value.type != kHostTypeArray) return ResultValue(ev, line, call, r.value, result);
    result->kind = kValueArray;
    // Sized up front so that each element is converted in place; an empty array gives an array
    // value with no elements.
    result->elements.assign(r.elements.size(), Value());
    for (size_t i = 0; i < r.elements.size(); i++)
        if (!ResultValue(ev, line, call, r.elements[i], &result->elements[i])) return false;
    return true;
}

}  // namespace

bool TextOfValue(Evaluation &ev, int line, const Value &value, std::string *text) {
    if (value.kind == kValueArray) return ev.Fail(line, "an array cannot be shown as a text; take one element with [ ]");
    *text = value.kind == kValueInteger ? std::to_string(value.integer) : value.text;
    return true;
}

// The built-ins are compared first, so an extender function with one of their names cannot be
// reached. Names are matched on call.text, in lower case here, while messages show call.name. When
// this returns false, *result may be partly filled and must not be used.
bool CallFunction(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement,
                  Value *result) {
    if (call.text == "addextender") return AddExtender(ev, line, call, args, asStatement);
    if (call.text == "strcat") return StrCat(ev, line, call, args, result);
    if (call.text == "message") return Message(ev, line, call, args, asStatement);
    if (const HostTableEntry *entry = SessionFunction(call.text)) return CallExtender(ev, line, call, *entry, args, result);
    return ev.Fail(line, "unknown function " + call.name + (SessionOpen() ? "" : " (AddExtender loads the extender's functions)"));
}

// Problems found while closing go to the error output only; they do not pass through ev.Fail.
void ReleaseExtender(Evaluation &ev) {
    std::vector<std::string> problems;
    CloseSession(&problems);
    for (const std::string &problem : problems) ev.output.err("kovrahost: " + problem);
}
