// The script runner's shared types: the token of the lexer, the statements and expressions of the parser,
// and the values of the evaluator. The language is a small subset of WIL, one statement a line.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// A script error: the line it names (0 for none) and what is wrong.
struct ScriptError {
    int line = 0;
    std::string message;
};

// ---- Lexer (lexer.cpp) ----

enum TokenKind {
    kTokenName,      // a letter or '_', then letters, digits and '_': keywords, variables, functions, mod
    kTokenConstant,  // '@' and a name: @TRUE, @FALSE, the extender's constants
    kTokenNumber,    // decimal digits, and a decimal point with more digits for a real number
    kTokenString,    // "..." with "" for one quote; text holds the characters
    kTokenSymbol,    // == != <= >= && || < > = + - * / ! ( ) [ ] ,
    kTokenEnd        // end of the line (a comment from ';' ends it too)
};

struct Token {
    TokenKind kind;
    std::string text;    // the name, the string's characters or the symbol
    int32_t number = 0;  // a whole number's value
    bool isReal = false; // the number has a decimal point; its value is in real
    double real = 0;
};

// Splits one line into tokens, ending with kTokenEnd. False and the error for a character outside the
// language or a string without its closing quote.
bool LexLine(const std::string &line, int lineNumber, std::vector<Token> *tokens, ScriptError *error);

// The script's text as the ANSI code page's bytes, which every file and extender call takes. A text that
// begins with the UTF-8 byte-order mark, or is valid UTF-8 throughout, is UTF-8 and is converted line by
// line; any other text is taken as it stands. False and the error naming the line for a character that
// has no form in the code page.
bool ScriptTextToAnsi(const std::string &raw, std::string *text, ScriptError *error);

// ---- Parser (parser.cpp) ----

enum ExprKind {
    kExprNumber,    // number
    kExprReal,      // real
    kExprString,    // text
    kExprConstant,  // text: the constant's name, lower case, with its '@'; name: as written
    kExprVariable,  // text: the name, lower case; name: as written
    kExprElement,   // text: the variable; operands[0]: the index
    kExprCall,      // text: the function, lower case; name: as written; operands: the arguments
    kExprUnary,     // text: "-" or "!"; operands[0]
    kExprBinary     // text: the operator ("mod" in lower case); operands[0], operands[1]
};

struct Expr {
    ExprKind kind = kExprNumber;
    int32_t number = 0;
    double real = 0;
    std::string text;
    std::string name;
    std::vector<Expr> operands;
};

enum StmtKind {
    kStmtAssign,  // name = expr
    kStmtCall,    // expr, a call on a line of its own
    kStmtIf,      // If expr Then, body, [Else, elseBody,] EndIf
    kStmtWhile,   // While expr, body, EndWhile
    kStmtExit     // Exit
};

struct Stmt {
    StmtKind kind;
    int line = 0;
    std::string name;  // the assigned variable, lower case
    Expr expr;         // the value, the call or the condition
    std::vector<Stmt> body;
    std::vector<Stmt> elseBody;
};

// Parses a whole script (ANSI text). False and the first error, naming its line, when a line is not a
// statement of the language or the If and While blocks do not close.
bool ParseScript(const std::string &source, std::vector<Stmt> *script, ScriptError *error);

// ---- Checker (checker.cpp) ----

// Checks every statement of every branch before anything runs: each function is known, with an argument
// count it takes, and gives a value where one is used; each constant is known; each variable is assigned
// somewhere. The extenders that AddExtender names are loaded briefly to read their tables. Appends one
// error per problem, in line order; true when there is none.
bool CheckScript(const std::vector<Stmt> &script, std::vector<ScriptError> *errors);

// ---- Evaluator (evaluator.cpp, calls.cpp, strcalls.cpp, filecalls.cpp) ----

// A number is a 32-bit integer or a real (a number with a decimal point, or one beyond 32 bits). A text of
// decimal digits (an argument, a file's size) counts as its number wherever a number is wanted.
enum ValueKind { kValueInteger, kValueReal, kValueText, kValueArray };

struct Value {
    ValueKind kind = kValueInteger;
    int32_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<Value> elements;
};

// Where a script's output goes: one line at a time, without its line end.
struct ScriptOutput {
    std::function<void(const std::string &)> out;
    std::function<void(const std::string &)> err;
};

// kScriptCallFailed: a call failed with a numbered message (the extender's or the runner's) and the script stopped.
enum ScriptStatus { kScriptDone, kScriptError, kScriptCallFailed, kScriptInterrupted };

// Runs a parsed and checked script with its arguments (param1 to param9). Errors are written to
// output.err as "NAME:LINE: message", the extender's own messages included. The extender that AddExtender
// loaded is released before it returns; after Ctrl+C its directories are closed (KovraClose) first.
// *exitCode (when given) receives the exit code the script chose with IntControl(1000, ...), or -1.
ScriptStatus RunScript(const std::vector<Stmt> &script, const std::string &scriptName,
                       const std::vector<std::string> &args, const ScriptOutput &output, int *exitCode = nullptr);

// The whole of `kovrahost run` after the file is read: converts the text, parses it, checks it and runs
// it. Errors found before the run go to output.err as "NAME:LINE: message", all of them, and nothing runs.
ScriptStatus RunScriptText(const std::string &raw, const std::string &scriptName,
                           const std::vector<std::string> &args, const ScriptOutput &output, int *exitCode = nullptr);
