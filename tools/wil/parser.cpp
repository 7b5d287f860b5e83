// The script runner's parser: lines of tokens into statements, with If and While blocks and expressions.
#include <string.h>

#include "script.h"

namespace {

// Names in this list cannot be variables or functions. Matching ignores case, so the entries must
// be in lower case.
const char *const kKeywords[] = {"if", "then", "else", "endif", "while", "endwhile", "exit", "mod"};
const char *const kComparisons[] = {"==", "!=", "<", ">", "<=", ">="};

// Changes only A to Z, whatever the locale, so bytes above 127 stay as they are and names that
// differ in them remain different.
std::string Lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

bool IsKeyword(const Token &t) {
    if (t.kind != kTokenName) return false;
    for (const char *k : kKeywords)
        if (Lower(t.text) == k) return true;
    return false;
}

bool IsWord(const Token &t, const char *lowerWord) {
    return t.kind == kTokenName && Lower(t.text) == lowerWord;
}

bool IsSymbol(const Token &t, const char *symbol) {
    return t.kind == kTokenSymbol && t.text == symbol;
}

bool IsComparison(const Token &t) {
    for (const char *c : kComparisons)
        if (IsSymbol(t, c)) return true;
    return false;
}

// Words a token for an error message. A string's characters are left out, while names, constants
// and symbols are quoted.
std::string Describe(const Token &t) {
    switch (t.kind) {
    case kTokenEnd: return "the end of the line";
    case kTokenString: return "a string";
    case kTokenNumber: return t.text;
    default: return "'" + t.text + "'";
    }
}

// The tokens of one line, read from left to right.
struct Reader {
    // A reference, not a copy: the line's tokens must outlive the Reader, and they must end with
    // kTokenEnd.
    const std::vector<Token> &tokens;
    size_t at;
    int line;
    ScriptError *error;

    const Token &Peek() const { return tokens[at]; }
    // Stays on the closing kTokenEnd once it gets there, so Peek is valid after any number of
    // calls. The returned reference points into the line's tokens and stays good after further
    // calls.
    const Token &Take() { return tokens[at < tokens.size() - 1 ? at++ : at]; }
    bool Fail(const std::string &message) {
        error->line = line;
        error->message = message;
        return false;
    }
    bool Unexpected(const char *expected) { return Fail(std::string("expected ") + expected + ", found " + Describe(Peek())); }
    bool AtEnd() const { return Peek().kind == kTokenEnd; }
};

// Declared ahead because arguments, indexes and parentheses hold whole expressions, while
// ParseExpression itself reaches them through the levels below it.
bool ParseExpression(Reader &r, Expr *out);

// name( arguments ) after the name has been read.
bool ParseArguments(Reader &r, Expr *call) {
    r.Take();  // (
    if (IsSymbol(r.Peek(), ")")) {
        r.Take();
        return true;
    }
    for (;;) {
        Expr argument;
        // A comma leads back here, so an argument must follow it: "f(1,)" fails with "expected a
        // value".
        if (!ParseExpression(r, &argument)) return false;
        call->operands.push_back(argument);
        if (IsSymbol(r.Peek(), ",")) {
            r.Take();
        } else if (IsSymbol(r.Peek(), ")")) {
            r.Take();
            return true;
        } else {
            return r.Unexpected("',' or ')' in the arguments");
        }
    }
}

// A name: a call, an array element or a variable.
bool ParseName(Reader &r, Expr *out) {
    // The spelling is kept in name, and text gets the lower-case form, so that Count and COUNT are
    // the same variable.
    out->name = r.Take().text;
    out->text = Lower(out->name);
    if (IsSymbol(r.Peek(), "(")) {
        out->kind = kExprCall;
        return ParseArguments(r, out);
    }
    if (IsSymbol(r.Peek(), "[")) {
        r.Take();
        out->kind = kExprElement;
        out->operands.resize(1);
        if (!ParseExpression(r, &out->operands[0])) return false;
        if (!IsSymbol(r.Peek(), "]")) return r.Unexpected("']' after the index");
        r.Take();
        return true;
    }
    out->kind = kExprVariable;
    return true;
}

bool ParsePrimary(Reader &r, Expr *out) {
    const Token &t = r.Peek();
    if (t.kind == kTokenNumber) {
        const Token &number = r.Take();
        out->kind = number.isReal ? kExprReal : kExprNumber;
        out->number = number.number;
        out->real = number.real;
        return true;
    }
    if (t.kind == kTokenString) {
        out->kind = kExprString;
        out->text = r.Take().text;
        return true;
    }
    if (t.kind == kTokenConstant) {
        out->kind = kExprConstant;
        out->name = r.Take().text;
        out->text = Lower(out->name);
        return true;
    }
    // Keywords are refused as values, so a missing operand, as in "If x == Then", is reported at
    // the keyword instead of taking it for a variable.
    if (t.kind == kTokenName && !IsKeyword(t)) return ParseName(r, out);
    if (IsSymbol(t, "(")) {
        r.Take();
        // Parentheses leave no node of their own. The grouping survives in the shape of the tree,
        // because the inner expression becomes a single operand.
        if (!ParseExpression(r, out)) return false;
        if (!IsSymbol(r.Peek(), ")")) return r.Unexpected("')' to close the '('");
        r.Take();
        return true;
    }
    return r.Unexpected("a value");
}

// Signs bind tighter than every binary operator and nest to the right: "-a * b" is (-a) * b, "!a
// == b" is (!a) == b, and "!-x" is a "!" node over a "-" node.
bool ParseUnary(Reader &r, Expr *out) {
    if (!IsSymbol(r.Peek(), "-") && !IsSymbol(r.Peek(), "!")) return ParsePrimary(r, out);
    out->kind = kExprUnary;
    out->text = r.Take().text;
    out->operands.resize(1);
    return ParseUnary(r, &out->operands[0]);
}

// Replaces *left with the binary expression "left op right".
void Combine(const std::string &op, Expr right, Expr *left) {
    Expr both;
    both.kind = kExprBinary;
    both.text = op;
    // *left is copied into the new node before it is overwritten. Since each caller passes the
    // tree built so far, operators of one level group from the left: "10 - 4 - 3" becomes (10 - 4)
    // - 3.
    both.operands.push_back(*left);
    both.operands.push_back(right);
    *left = both;
}

bool IsProductOperator(const Token &t) {
    return IsSymbol(t, "*") || IsSymbol(t, "/") || IsWord(t, "mod");
}

// "*", "/" and mod share one level and group from the left, so "7 * 2 mod 4" is (7 * 2) mod 4.
bool ParseProduct(Reader &r, Expr *out) {
    if (!ParseUnary(r, out)) return false;
    while (IsProductOperator(r.Peek())) {
        // Only mod is affected by Lower; the tree then holds one spelling of it, however the
        // script writes it.
        std::string op = Lower(r.Take().text);
        Expr right;
        if (!ParseUnary(r, &right)) return false;
        Combine(op, right, out);
    }
    return true;
}

// Operands are whole products, which makes "2 + 3 * 4" mean 2 + (3 * 4). It stops before "="
// without an error, and ParseSimpleStatement depends on that.
bool ParseSum(Reader &r, Expr *out) {
    if (!ParseProduct(r, out)) return false;
    while (IsSymbol(r.Peek(), "+") || IsSymbol(r.Peek(), "-")) {
        std::string op = r.Take().text;
        Expr right;
        if (!ParseProduct(r, &right)) return false;
        Combine(op, right, out);
    }
    return true;
}

bool ParseComparison(Reader &r, Expr *out) {
    if (!ParseSum(r, out)) return false;
    // Tested before the comparisons so that "If x = 1 Then" gets advice about "==" rather than a
    // complaint that Then is missing.
    if (IsSymbol(r.Peek(), "=")) return r.Fail("'=' assigns and cannot stand in an expression; compare with '=='");
    if (!IsComparison(r.Peek())) return true;
    std::string op = r.Take().text;
    Expr right;
    if (!ParseSum(r, &right)) return false;
    // "1 < x < 5" is refused here. "(a < b) == c" is accepted, because the parenthesised
    // comparison arrives as one operand of the sum.
    if (IsComparison(r.Peek())) return r.Fail("comparisons cannot be chained: " + Describe(r.Peek()) + " follows a comparison");
    Combine(op, right, out);
    return true;
}

// Comparisons joined by && or by ||; the two may not be mixed without parentheses, so that no reader has
// to know which binds first.
bool ParseExpression(Reader &r, Expr *out) {
    if (!ParseComparison(r, out)) return false;
    std::string joiner;
    while (IsSymbol(r.Peek(), "&&") || IsSymbol(r.Peek(), "||")) {
        std::string op = r.Take().text;
        // The joiner belongs to this call alone, and parentheses start a new call. So "a && b &&
        // c" passes, "a && b || c" fails at "||", and "(a && b) || c" passes.
        if (!joiner.empty() && op != joiner) return r.Fail("'&&' and '||' cannot be mixed without parentheses: write (a && b) || c");
        joiner = op;
        Expr right;
        if (!ParseComparison(r, &right)) return false;
        Combine(op, right, out);
    }
    return true;
}

// An expression that must fill the rest of the line.
bool ParseWholeExpression(Reader &r, Expr *out) {
    if (!ParseExpression(r, out)) return false;
    return r.AtEnd() || r.Unexpected("the end of the line");
}

// The lines of the script and the position of the next one.
struct Lines {
    std::vector<std::vector<Token>> tokens;
    // Counts from 0 while line numbers count from 1, so after a line is read this equals that
    // line's number. The error reports that use it as a line number rely on this.
    size_t next = 0;
    ScriptError *error;
};

// What ended a block. ParseBlock reports it without judging it, and the caller decides whether it
// fits the statement that is open.
enum Closer { kCloseEndOfFile, kCloseElse, kCloseEndIf, kCloseEndWhile };

bool ParseBlock(Lines &lines, std::vector<Stmt> *body, Closer *closer);

// The block of an If or While that begins at line 'opened', up to its closing keyword.
bool ParseOpenBlock(Lines &lines, Stmt *stmt) {
    Closer closer;
    if (!ParseBlock(lines, &stmt->body, &closer)) return false;
    bool isIf = stmt->kind == kStmtIf;
    if (isIf && closer == kCloseElse) {
        // The second call continues on the line after Else and overwrites closer, so the checks
        // below see what ended the Else part.
        if (!ParseBlock(lines, &stmt->elseBody, &closer)) return false;
        if (closer == kCloseElse) {
            lines.error->line = (int)lines.next;
            lines.error->message = "a second Else in the If of line " + std::to_string(stmt->line);
            return false;
        }
    }
    // An If may end with EndIf with or without an Else part; a While needs EndWhile. Whatever else
    // closed the block is an error.
    if (closer == (isIf ? kCloseEndIf : kCloseEndWhile)) return true;
    if (closer == kCloseEndOfFile) {
        // Names the line that opened the block, since the end of the script would not tell the
        // user which block was left open.
        lines.error->line = stmt->line;
        lines.error->message = isIf ? "this If has no EndIf" : "this While has no EndWhile";
    } else {
        lines.error->line = (int)lines.next;
        const char *found = closer == kCloseElse ? "Else" : closer == kCloseEndIf ? "EndIf" : "EndWhile";
        lines.error->message = std::string(found) + " inside the " + (isIf ? "If" : "While") + " of line " +
                               std::to_string(stmt->line) + ", which it does not close";
    }
    return false;
}

// One line that is not a block keyword: an assignment, a call or Exit.
bool ParseSimpleStatement(Reader &r, Stmt *stmt) {
    const Token &first = r.Peek();
    if (IsWord(first, "exit")) {
        r.Take();
        stmt->kind = kStmtExit;
        return r.AtEnd() || r.Unexpected("the end of the line after Exit");
    }
    // Exit was handled above and ParseBlock takes the block keywords first, so the words that get
    // here are Then and Mod.
    if (IsKeyword(first)) return r.Fail("'" + first.text + "' cannot begin a line");
    // Looking one token ahead stays in range: the current token is a name, so at least kTokenEnd
    // follows it.
    if (first.kind == kTokenName && IsSymbol(r.tokens[r.at + 1], "=")) {
        stmt->kind = kStmtAssign;
        stmt->name = Lower(r.Take().text);
        r.Take();  // =
        return ParseWholeExpression(r, &stmt->expr);
    }
    Expr e;
    if (first.kind == kTokenName) {
        // ParseSum, not ParseExpression, because the latter would reject the "=" of "a[0] = 1"
        // with its advice about "==" before the message below could be given.
        if (!ParseSum(r, &e)) return false;
        if (e.kind == kExprElement && IsSymbol(r.Peek(), "="))
            return r.Fail("an array element cannot be assigned; only whole variables can");
        // The call must be the whole line. "f(1) + 2" parses as a binary expression and falls
        // through to the general error.
        if (e.kind == kExprCall && r.AtEnd()) {
            stmt->kind = kStmtCall;
            stmt->expr = e;
            return true;
        }
    }
    return r.Fail("a line must be an assignment (name = value), a call, If, Else, EndIf, While, EndWhile or Exit");
}

// Reads statements until a closing keyword or the end of the script. Nested blocks recurse through
// ParseOpenBlock and share lines, so when an inner block returns, this loop goes on after its
// closer. On failure, body may already hold the statements before the error.
bool ParseBlock(Lines &lines, std::vector<Stmt> *body, Closer *closer) {
    while (lines.next < lines.tokens.size()) {
        // Moves on before parsing, so that a block opened by this line begins with the next one.
        int number = (int)++lines.next;
        Reader r{lines.tokens[number - 1], 0, number, lines.error};
        // Empty lines and lines with just a comment hold nothing but kTokenEnd. They are skipped
        // but still counted.
        if (r.AtEnd()) continue;
        const Token &first = r.Peek();
        struct {
            const char *word;
            Closer closer;
        } closers[] = {{"else", kCloseElse}, {"endif", kCloseEndIf}, {"endwhile", kCloseEndWhile}};
        for (auto &c : closers)
            if (IsWord(first, c.word)) {
                // The closer's line is used up here, so the caller must not read it again.
                r.Take();
                if (!r.AtEnd()) return r.Unexpected(("the end of the line after " + first.text).c_str());
                *closer = c.closer;
                return true;
            }
        Stmt stmt;
        stmt.line = number;
        if (IsWord(first, "if") || IsWord(first, "while")) {
            stmt.kind = IsWord(first, "if") ? kStmtIf : kStmtWhile;
            r.Take();
            if (!ParseExpression(r, &stmt.expr)) return false;
            if (stmt.kind == kStmtIf) {
                // The condition ends at Then by itself, because Then is neither an operator nor a
                // value. "If x == 1 Then" leaves the reader standing on it.
                if (!IsWord(r.Peek(), "then")) return r.Unexpected("Then after the If's condition");
                r.Take();
                if (!r.AtEnd()) return r.Unexpected("the end of the line after Then (the If's statements go on the lines below)");
            } else if (!r.AtEnd()) {
                return r.Unexpected("the end of the line after the While's condition");
            }
            // Takes in all lines through the matching EndIf or EndWhile, so the statement is added
            // to body complete with its blocks.
            if (!ParseOpenBlock(lines, &stmt)) return false;
        } else if (!ParseSimpleStatement(r, &stmt)) {
            return false;
        }
        body->push_back(stmt);
    }
    *closer = kCloseEndOfFile;
    return true;
}

// The name a closer that no block opened is reported by.
const char *Unopened(Closer closer) {
    // Must not be given kCloseEndOfFile, which would come out as the EndWhile text; ParseScript
    // returns before that can happen.
    return closer == kCloseElse ? "Else without an If" : closer == kCloseEndIf ? "EndIf without an If" : "EndWhile without a While";
}

}  // namespace

bool ParseScript(const std::string &source, std::vector<Stmt> *script, ScriptError *error) {
    Lines lines;
    lines.error = error;
    size_t start = 0;
    for (int number = 1; start <= source.size(); number++) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        std::vector<Token> tokens;
        if (!LexLine(source.substr(start, end - start), number, &tokens, error)) return false;
        // Blank lines get an entry too, which keeps a line's number equal to its index plus one,
        // as ParseBlock expects.
        lines.tokens.push_back(tokens);
        start = end + 1;
    }
    script->clear();
    Closer closer;
    if (!ParseBlock(lines, script, &closer)) return false;
    // At the top level no block is open, so the end of the script is the only proper ending. Any
    // closer found here has nothing to close, and lines.next is its line number.
    if (closer == kCloseEndOfFile) return true;
    error->line = (int)lines.next;
    error->message = Unopened(closer);
    return false;
}
