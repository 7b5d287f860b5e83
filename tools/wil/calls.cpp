// The script runner's function calls: the table of built-ins with the general ones (AddExtender, StrCat,
// Message, ErrorMode, LastError, TimeDelay), and the extender's functions, marshalled by the extender
// table the way the interpreter does.
#include "evaluation.h"

#include <stdlib.h>

#include "interrupt.h"
#include "session.h"
#include "streams.h"

namespace {

// KovraWait dispatches a posted message and waits on, so nothing can end its wait early: the runner waits
// in slices this long and looks at the Ctrl+C flag between them. Sleeps are sliced the same way.
const int kInterruptSliceMs = 200;

const char kWaitFunction[] = "kovrawait";
const char kCloseFunction[] = "kovraclose";
const char kOpenFunction[] = "kovraopen";

struct NamedConstant {
    const char *name;
    int32_t value;
};

struct TextConstant {
    const char *name;
    const char *text;
};

const TextConstant kTextConstants[] = {{"@tab", "\t"}, {"@cr", "\r"}, {"@lf", "\n"}, {"@crlf", "\r\n"}};

const NamedConstant kConstants[] = {
    {"@true", 1},  {"@false", 0},   {"@off", kErrorModeOff}, {"@notify", kErrorModeNotify}, {"@cancel", kErrorModeCancel},
    {"@fwdscan", 1}, {"@backscan", 0},
};

bool AddExtender(Call &c) {
    if (c.args[0].kind != kValueText) return c.Fail("AddExtender takes the extender's file name as a text");
    if (SessionOpen()) return c.Fail("an extender is already loaded; this runner loads one");
    std::string why;
    return OpenSession(c.args[0].text.c_str(), &why) || c.Fail(why);
}

bool StrCat(Call &c) {
    std::string joined;
    for (const Value &v : c.args) {
        std::string text;
        if (!TextOfValue(c.ev, c.line, v, &text)) return false;
        joined += text;
    }
    return c.GiveText(joined);
}

bool Message(Call &c) {
    std::string title, text;
    if (!TextOfValue(c.ev, c.line, c.args[0], &title) || !TextOfValue(c.ev, c.line, c.args[1], &text)) return false;
    c.ev.output.out(title + ": " + text);
    return true;
}

// ErrorMode(mode): sets what a failed call does and gives the mode before.
bool ErrorMode(Call &c) {
    int32_t mode;
    if (!c.Number(0, &mode)) return false;
    if (mode != kErrorModeOff && mode != kErrorModeNotify && mode != kErrorModeCancel)
        return c.Fail("ErrorMode takes @CANCEL, @NOTIFY or @OFF, not " + std::to_string(mode));
    int before = c.ev.errorMode;
    c.ev.errorMode = mode;
    return c.GiveNumber(before);
}

// LastError(): the number of the last failure the script went on after, then 0 until the next one.
bool LastError(Call &c) {
    int number = c.ev.lastError;
    c.ev.lastError = 0;
    return c.GiveNumber(number);
}

bool TimeDelay(Call &c) {
    int32_t seconds;
    if (!c.Number(0, &seconds)) return false;
    if (seconds < 0) return c.Fail("TimeDelay takes the seconds to wait, 0 or more, not " + std::to_string(seconds));
    if (!SleepUnlessInterrupted((DWORD)seconds * 1000)) return c.ev.Interrupt(c.line);
    return c.GiveNumber(1);
}

const int32_t kExitCodeRequest = 1000;  // IntControl's request that sets the script's exit code

// IntControl(1000, code, 0, 0, 0): the exit code the script ends with (0 to 255); gives the one before.
// This runner knows no other request.
bool IntControl(Call &c) {
    int32_t request, code;
    if (!c.Number(0, &request) || !c.Number(1, &code)) return false;
    if (request != kExitCodeRequest)
        return c.Fail("IntControl " + std::to_string(request) + " is not one this runner knows; it knows 1000, the exit code");
    if (code < 0 || code > 255) return c.Fail("IntControl 1000 takes an exit code from 0 to 255, not " + std::to_string(code));
    int before = c.ev.exitCode < 0 ? 0 : c.ev.exitCode;
    c.ev.exitCode = code;
    return c.GiveNumber(before);
}

const Builtin kGeneralBuiltins[] = {
    {"addextender", 1, 1, false, AddExtender},
    {"strcat", 1, -1, true, StrCat},
    {"message", 2, 2, false, Message},
    {"errormode", 1, 1, true, ErrorMode},
    {"lasterror", 0, 0, true, LastError},
    {"timedelay", 1, 1, true, TimeDelay},
    {"intcontrol", 5, 5, true, IntControl},
    {nullptr, 0, 0, false, nullptr},
};

bool ArgumentCount(Evaluation &ev, int line, const Expr &call, size_t given, size_t least, size_t most) {
    if (given >= least && given <= most) return true;
    return ev.Fail(line, call.name + " takes " + ArgumentCountText(least, most) + ", not " + std::to_string(given));
}

// Whether the table declares parameter i a text (type 1 in its four bits) rather than a number.
bool ParamIsText(const HostTableEntry &entry, size_t i) {
    return i < 2 * sizeof entry.paramTypes && (entry.paramTypes[i / 2] >> (i % 2 * 4) & 0xF) == 1;
}

// A text the host may pass as a number: an optional '-' and decimal digits. The host converts it; any other
// text would silently become 0.
bool IsDecimal(const std::string &text) {
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.size() - start > 10) return false;
    for (size_t i = start; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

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

// Whether a KovraWait result is the empty report of a time-out: "" or an array whose path is "".
bool IsEmptyReport(const HostResult &r) {
    if (r.value.type == kHostTypeString) return r.value.text.empty();
    return r.value.type == kHostTypeArray && !r.elements.empty() && r.elements[0].type == kHostTypeString &&
           r.elements[0].text.empty();
}

// KovraWait in slices, so that Ctrl+C is seen while it waits: the same report, or the same time-out, as
// one call would give. *interrupted tells a Ctrl+C apart from the result.
HostResult WaitInSlices(const std::vector<HostArg> &args, bool *interrupted) {
    int32_t timeout = args[0].isText ? atoi(args[0].text.c_str()) : args[0].integer;
    std::vector<HostArg> slice = args;
    if (timeout != -1 && timeout <= 0) return HostCall(kWaitFunction, args);
    DWORD start = GetTickCount();
    for (;;) {
        int32_t wait = kInterruptSliceMs;
        if (timeout > 0) {
            int64_t left = (int64_t)timeout - (int64_t)(GetTickCount() - start);
            if (left < wait) wait = left < 0 ? 0 : (int32_t)left;
        }
        slice[0] = HostArg((int)wait);
        HostResult r = HostCall(kWaitFunction, slice);
        if (r.status != 0 || !IsEmptyReport(r) || (timeout > 0 && wait < kInterruptSliceMs)) return r;
        if (Interrupted()) {
            *interrupted = true;
            return r;
        }
    }
}

// The line Interrupt writes, as standard error shows it (UTF-8 and LF from a Linux shell, CR LF otherwise).
std::string StoppedLine(const Evaluation &ev, int line) {
    std::string text = ev.scriptName + ":" + std::to_string(line) + ": stopped by Ctrl+C";
    return StartedFromLinuxShell() ? AnsiToUtf8(text) + "\n" : text + "\r\n";
}

// An extender error: the extender's own message, after the script's name and line. A failure of memory
// or of the interpreter's arrays (status -3) always ends the script; the others follow ErrorMode.
bool ExtenderFailed(Evaluation &ev, int line, const HostResult &r, Value *result) {
    if (r.status == -1) return ev.FailMinor(line, atoi(r.value.text.c_str()), r.value.text, result);
    ev.output.err(ev.scriptName + ":" + std::to_string(line) + ": " + r.value.text);
    ev.status = kScriptCallFailed;
    return false;
}

bool CallExtender(Evaluation &ev, int line, const Expr &call, const HostTableEntry &entry, const std::vector<Value> &args,
                  Value *result) {
    size_t required = entry.value[0], optional = entry.value[1];
    if (!ArgumentCount(ev, line, call, args.size(), required, required + optional)) return false;
    std::vector<HostArg> hostArgs;
    for (size_t i = 0; i < args.size(); i++) {
        const Value &v = args[i];
        std::string which = "argument " + std::to_string(i + 1) + " of " + call.name;
        if (v.kind == kValueArray) return ev.Fail(line, which + " is an array; it takes a number or a text");
        if (v.kind == kValueText && !ParamIsText(entry, i) && !IsDecimal(v.text))
            return ev.Fail(line, which + " is a number, not the text \"" + v.text + "\"");
        int32_t whole = 0;
        if (v.kind == kValueReal && !NumberOfValue(v, &whole))
            return ev.Fail(line, which + " is a whole number of 32 bits, not " + RealText(v.real));
        if (v.kind == kValueInteger) hostArgs.push_back(HostArg((int)v.integer));
        else if (v.kind == kValueReal) hostArgs.push_back(HostArg((int)whole));
        else hostArgs.push_back(HostArg(v.text));
    }
    bool interrupted = false;
    // A KovraOpen of a large tree takes seconds and leaves nothing to save if it is cut short (the script's
    // files have their bytes already): a Ctrl+C during it ends the process at once, with the usual last line.
    bool opening = call.text == kOpenFunction;
    if (opening && !EndAtOnceOnInterrupt(StoppedLine(ev, line).c_str())) return ev.Interrupt(line);
    HostResult r = call.text == kWaitFunction ? WaitInSlices(hostArgs, &interrupted) : HostCall(entry.name, hostArgs);
    if (opening) EndNormallyOnInterrupt();
    if (interrupted) return ev.Interrupt(line);
    if (r.status != 0) return ExtenderFailed(ev, line, r, result);
    if (r.value.type != kHostTypeArray) return ResultValue(ev, line, call, r.value, result);
    result->kind = kValueArray;
    result->elements.assign(r.elements.size(), Value());
    for (size_t i = 0; i < r.elements.size(); i++)
        if (!ResultValue(ev, line, call, r.elements[i], &result->elements[i])) return false;
    return true;
}

const Builtin *FindIn(const Builtin *table, const std::string &name) {
    for (; table->name; table++)
        if (name == table->name) return table;
    return nullptr;
}

}  // namespace

std::string ArgumentCountText(size_t least, size_t most) {
    if (least == most) return std::to_string(least) + (least == 1 ? " argument" : " arguments");
    if (most == (size_t)-1) return "at least " + std::to_string(least) + (least == 1 ? " argument" : " arguments");
    return std::to_string(least) + " to " + std::to_string(most) + " arguments";
}

const Builtin *FindBuiltin(const std::string &name) {
    for (const Builtin *table : {kGeneralBuiltins, kStringBuiltins, kFileBuiltins, kTimeBuiltins})
        if (const Builtin *found = FindIn(table, name)) return found;
    return nullptr;
}

bool BuiltinConstant(const std::string &name, int32_t *value) {
    for (const NamedConstant &c : kConstants)
        if (name == c.name) {
            *value = c.value;
            return true;
        }
    return false;
}

bool BuiltinTextConstant(const std::string &name, std::string *text) {
    for (const TextConstant &c : kTextConstants)
        if (name == c.name) {
            *text = c.text;
            return true;
        }
    return false;
}

bool Call::FailMinor(int number, const std::string &what) {
    return ev.FailMinor(line, number, std::to_string(number) + ": " + expr.name + " - " + what, result);
}

bool Call::Text(size_t i, std::string *text) {
    const Value &v = args[i];
    if (v.kind == kValueArray) return Fail("argument " + std::to_string(i + 1) + " of " + expr.name + " is an array, not a text");
    return TextOfValue(ev, line, v, text);
}

bool Call::Number(size_t i, int32_t *number) {
    const Value &v = args[i];
    std::string which = "argument " + std::to_string(i + 1) + " of " + expr.name;
    if (v.kind == kValueArray) return Fail(which + " is an array, not a number");
    if (v.kind == kValueReal)
        return NumberOfValue(v, number) || Fail(which + " is a whole number of 32 bits, not " + RealText(v.real));
    return NumberOfValue(v, number) || Fail(which + " is a number, not the text \"" + v.text + "\"");
}

bool Call::GiveNumber(int64_t number) {
    result->kind = kValueInteger;
    result->integer = (int32_t)number;
    return true;
}

bool Call::GiveText(const std::string &text) {
    result->kind = kValueText;
    result->text = text;
    return true;
}

bool TextOfValue(Evaluation &ev, int line, const Value &value, std::string *text) {
    if (value.kind == kValueArray) return ev.Fail(line, "an array cannot be shown as a text; take one element with [ ]");
    *text = value.kind == kValueInteger ? std::to_string(value.integer) : value.kind == kValueReal ? RealText(value.real) : value.text;
    return true;
}

bool CallFunction(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement,
                  Value *result) {
    if (const Builtin *builtin = FindBuiltin(call.text)) {
        if (!ArgumentCount(ev, line, call, args.size(), builtin->least, (size_t)(int64_t)builtin->most)) return false;
        if (!builtin->givesValue && !asStatement) return ev.Fail(line, call.name + " gives no value; call it on a line of its own");
        Call c{ev, line, call, args, result};
        return builtin->run(c);
    }
    if (const HostTableEntry *entry = SessionFunction(call.text)) return CallExtender(ev, line, call, *entry, args, result);
    return ev.Fail(line, "unknown function " + call.name + (SessionOpen() ? "" : " (AddExtender loads the extender's functions)"));
}

bool SleepUnlessInterrupted(DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        if (Interrupted()) return false;
        DWORD passed = GetTickCount() - start;
        if (passed >= milliseconds) return true;
        DWORD left = milliseconds - passed;
        Sleep(left < (DWORD)kInterruptSliceMs ? left : kInterruptSliceMs);
    }
}

void EndRun(Evaluation &ev) {
    CloseScriptFiles(ev);
    if (ev.status == kScriptInterrupted && SessionFunction(kCloseFunction)) HostCall(kCloseFunction);
    std::vector<std::string> problems;
    CloseSession(&problems);
    for (const std::string &problem : problems) ev.output.err("kovrahost: " + problem);
}
