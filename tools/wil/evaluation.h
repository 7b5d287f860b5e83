// The evaluator's state and the built-in functions' table, shared by the statement walk (evaluator.cpp),
// the checker (checker.cpp) and the function calls (calls.cpp, strcalls.cpp, filecalls.cpp).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "script.h"

// What a failed call the script may go on after does: ErrorMode's three modes, by their WIL values.
enum ErrorModeValue { kErrorModeOff = 0, kErrorModeNotify = 2, kErrorModeCancel = 3 };

// The runner's own numbered messages, for failures a script may go on after (LastError gives the number).
enum RunnerMessage {
    kMessageNoSuchFile = 3001,      // the file named does not exist (or is a folder)
    kMessageTargetExists = 3002,    // FileMove, FileCopy with warning @TRUE: the target exists
    kMessageSystemRefused = 3003    // the system refused the operation; its error number is shown
};

// A file the script opened with FileOpen.
struct ScriptFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool reading = false;
    std::string path;
    std::string buffered;  // read from the file, not yet returned by FileRead
    bool atEnd = false;    // the file has no more bytes to read
};

struct Evaluation {
    const std::string &scriptName;
    const ScriptOutput &output;
    std::map<std::string, Value> variables;  // by lower-case name
    ScriptStatus status = kScriptDone;
    bool exited = false;
    int errorMode = kErrorModeCancel;
    int lastError = 0;                    // number of the last failure the script went on after
    int exitCode = -1;                    // set by IntControl(1000, code, ...); -1: the status decides
    std::map<int32_t, ScriptFile> files;    // by the handle number FileOpen gave
    int32_t lastFileHandle = 0;

    Evaluation(const std::string &name, const ScriptOutput &out) : scriptName(name), output(out) {}

    // Reports a script error naming the line; returns false so that callers can return it.
    bool Fail(int line, const std::string &message);
    // A numbered failure ("NNNN: Function - what") that ErrorMode decides on: under @CANCEL it stops the
    // script like Fail; under @NOTIFY it is reported and the script goes on; under @OFF it is only kept for
    // LastError. Going on, the call's result is 0 and this returns true.
    bool FailMinor(int line, int number, const std::string &message, Value *result);
    // Ctrl+C: records that the script was interrupted at this line; returns false.
    bool Interrupt(int line);
};

// One call of a built-in: its arguments evaluated, and where its result goes.
struct Call {
    Evaluation &ev;
    int line;
    const Expr &expr;                // the call as written (expr.name for messages)
    const std::vector<Value> &args;
    Value *result;

    bool Fail(const std::string &message) { return ev.Fail(line, message); }
    // A numbered failure "NNNN: Function - what" (see Evaluation::FailMinor).
    bool FailMinor(int number, const std::string &what);
    // Argument i as a text (a number becomes its decimal text) or as a number (a text of decimal digits
    // becomes that number); any other kind is an error naming the argument.
    bool Text(size_t i, std::string *text);
    bool Number(size_t i, int32_t *number);
    // The results the built-ins give.
    bool GiveNumber(int64_t number);
    bool GiveText(const std::string &text);
};

struct Builtin {
    const char *name;  // lower case
    int least, most;   // argument counts; most -1: no limit
    bool givesValue;   // false: the call must stand on a line of its own
    bool (*run)(Call &call);
};

// How many arguments a function takes, for messages: "1 argument", "1 to 2 arguments", "at least 1
// argument" (most (size_t)-1: no limit).
std::string ArgumentCountText(size_t least, size_t most);

// The built-in with this lower-case name, or null.
const Builtin *FindBuiltin(const std::string &name);
// The tables of each concern, ended by an entry with a null name.
extern const Builtin kStringBuiltins[];  // strcalls.cpp
extern const Builtin kFileBuiltins[];    // filecalls.cpp
extern const Builtin kTimeBuiltins[];    // timecalls.cpp

// The value of a built-in constant (lower case, with '@'), or false when there is none.
bool BuiltinConstant(const std::string &name, int32_t *value);

// The text of an integer or a text value, as StrCat and Message show it. False (with the error reported)
// for an array.
bool TextOfValue(Evaluation &ev, int line, const Value &value, std::string *text);

// A whole number that fits in 32 bits: an integer, a whole real, or a text of decimal digits (an optional '-'
// first); false for any other value. (numbers.cpp, with the four below)
bool NumberOfValue(const Value &value, int32_t *number);
// Any number, or a text of decimal digits of any length, with or without a decimal point, as a real.
bool RealOfValue(const Value &value, double *number);
// Whether a value is a whole number of 32 bits that is not a real: integer arithmetic applies to it.
bool IsWholeNumber(const Value &value);
Value RealValue(double number);
// A real as a text: a whole one with all its digits ("3000000000"), any other with up to 15 ("3.5").
std::string RealText(double number);

// A text constant's text (@TAB, @CR, @LF, @CRLF), or false when there is none.
bool BuiltinTextConstant(const std::string &name, std::string *text);

// A number's or a text's kind for messages: "a number", "a text", "an array".
const char *KindName(const Value &value);

// Calls a built-in or an extender function with evaluated arguments. asStatement: the call stands on a line
// of its own, so a function without a result may be called.
bool CallFunction(Evaluation &ev, int line, const Expr &call, const std::vector<Value> &args, bool asStatement,
                  Value *result);

// Sleeps, waking early for Ctrl+C; false when Ctrl+C came.
bool SleepUnlessInterrupted(DWORD milliseconds);

// Ends the run: closes the files the script left open, closes the extender's directories after Ctrl+C,
// and releases the extender that AddExtender loaded, reporting what it left behind.
void EndRun(Evaluation &ev);
// Closes every file the script opened.
void CloseScriptFiles(Evaluation &ev);
