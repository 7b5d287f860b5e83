// The script runner's lexer: the script's text into ANSI lines, and one line into tokens.
#include <windows.h>
#include <ctype.h>
#include <stdlib.h>

#include "script.h"

namespace {

// Held in 64 bits, like the value compared with it, so that a number past the 32-bit limit is
// noticed before it is narrowed.
const int64_t kLargestNumber = 2147483647;

// The cast is needed because isalpha takes a code in unsigned char's range, and a byte above 127
// is negative where char is signed.
bool IsNameStart(char c) {
    return isalpha((unsigned char)c) || c == '_';
}

bool IsNamePart(char c) {
    return isalnum((unsigned char)c) || c == '_';
}

bool Fail(ScriptError *error, int line, const std::string &message) {
    error->line = line;
    error->message = message;
    return false;
}

// The symbol at position i, longest first; "" when none starts there.
std::string SymbolAt(const std::string &s, size_t i) {
    // Two-character symbols stand before the one-character symbols they begin with; otherwise "<="
    // would be read as "<" and then "=".
    static const char *const kSymbols[] = {"==", "!=", "<=", ">=", "&&", "||", "<", ">", "=", "+", "-",
                                           "*", "/", "!", "(", ")", "[", "]", ","};
    for (const char *symbol : kSymbols)
        if (s.compare(i, std::char_traits<char>::length(symbol), symbol) == 0) return symbol;
    return "";
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsUtf8(const std::string &text) {
    // MultiByteToWideChar returns 0 for a length of 0, just as it does for a failure, so empty
    // text has to be accepted first.
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0) > 0;
}

// One wide character as the code page's bytes; false when the code page has no exact form for it.
bool WideToAnsi(const wchar_t *wide, int count, std::string *ansi) {
    if (count == 0) return true;
    BOOL lossy = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from substituting a merely similar letter, and lossy
    // reports a default character, so an inexact form fails here instead of silently changing a
    // name.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, count, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    size_t at = ansi->size();
    ansi->resize(at + n);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, count, &(*ansi)[at], n, nullptr, nullptr);
    return true;
}

// One line of UTF-8 as ANSI; on failure names the first character that has no ANSI form.
bool Utf8LineToAnsi(const std::string &line, int number, std::string *ansi, ScriptError *error) {
    if (line.empty()) return true;
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), (int)line.size(), nullptr, 0);
    // Unmarked text does not fail here: it was found valid as a whole, and a cut at '\n' cannot
    // split a UTF-8 character, whose bytes are all above 127 when there is more than one.
    if (count <= 0) return Fail(error, number, "this line is not UTF-8 text, though the script begins with UTF-8's byte-order mark");
    std::wstring wide(count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), (int)line.size(), &wide[0], count);
    for (int i = 0; i < count; i++) {
        // A character above U+FFFF is two wide characters that must be converted together. Going
        // one character at a time lets the error name the culprit.
        int width = IS_HIGH_SURROGATE(wide[i]) && i + 1 < count ? 2 : 1;
        if (!WideToAnsi(&wide[i], width, ansi)) {
            char code[16];
            // Joins a surrogate pair into its code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200, which is U+1F600.
            wsprintfA(code, "U+%04X", width == 2 ? 0x10000 + ((wide[i] - 0xD800) << 10) + (wide[i + 1] - 0xDC00) : wide[i]);
            return Fail(error, number, std::string("the character ") + code + " has no form in the ANSI code page " +
                                           std::to_string(GetACP()) + ", which file names and the extender use");
        }
        i += width - 1;
    }
    return true;
}

}  // namespace

bool ScriptTextToAnsi(const std::string &raw, std::string *text, ScriptError *error) {
    bool marked = raw.compare(0, 3, kByteOrderMark) == 0;
    std::string body = marked ? raw.substr(3) : raw;
    text->clear();
    if (!marked && !IsUtf8(body)) {
        *text = body;
        return true;
    }
    size_t start = 0;
    // The "<=" takes in the empty piece after a final '\n', so "a\n" counts as two lines.
    // ParseScript splits in the same way, which keeps the line numbers of both in step.
    for (int number = 1; start <= body.size(); number++) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        if (!Utf8LineToAnsi(body.substr(start, end - start), number, text, error)) return false;
        if (end < body.size()) *text += '\n';
        start = end + 1;
    }
    return true;
}

bool LexLine(const std::string &s, int line, std::vector<Token> *tokens, ScriptError *error) {
    tokens->clear();
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // '\r' counts as a blank because lines are cut at '\n' and a Windows line end leaves it
        // behind.
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
        } else if (c == ';') {
            break;
        } else if (IsNameStart(c) || (c == '@' && i + 1 < s.size() && IsNameStart(s[i + 1]))) {
            size_t start = i++;
            while (i < s.size() && IsNamePart(s[i])) i++;
            tokens->push_back({c == '@' ? kTokenConstant : kTokenName, s.substr(start, i - start)});
        } else if (isdigit((unsigned char)c)) {
            int64_t value = 0;
            size_t start = i;
            for (; i < s.size() && isdigit((unsigned char)s[i]); i++)
                if (value <= kLargestNumber) value = value * 10 + (s[i] - '0');
            // The point belongs to the number only when a digit follows. In "1." the point is left
            // over and fails as a character outside the language.
            bool isReal = i + 1 < s.size() && s[i] == '.' && isdigit((unsigned char)s[i + 1]);
            if (isReal)
                for (i++; i < s.size() && isdigit((unsigned char)s[i]);) i++;
            if (!isReal && value > kLargestNumber)
                return Fail(error, line, "the number " + s.substr(start, i - start) + " is larger than 2147483647");
            // Without this, "12abc" would become a number and a name; instead it fails, quoting
            // "12a".
            if (i < s.size() && IsNamePart(s[i])) return Fail(error, line, "a number runs into a name: " + s.substr(start, i + 1 - start));
            Token t{kTokenNumber, s.substr(start, i - start)};
            t.number = (int32_t)value;
            t.isReal = isReal;
            if (isReal) t.real = strtod(t.text.c_str(), nullptr);
            tokens->push_back(t);
        } else if (c == '"') {
            std::string text;
            for (i++;; i++) {
                if (i >= s.size()) return Fail(error, line, "a string has no closing double quote");
                if (s[i] == '"') {
                    // A doubled quote stands for one: this step moves to the second quote and the
                    // loop's own i++ moves past it, so "a""b" yields a"b.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        text += '"';
                        i++;
                        continue;
                    }
                    i++;
                    break;
                }
                text += s[i];
            }
            tokens->push_back({kTokenString, text});
        } else {
            std::string symbol = SymbolAt(s, i);
            if (symbol.empty()) return Fail(error, line, std::string("the character '") + c + "' is not part of the language");
            tokens->push_back({kTokenSymbol, symbol});
            i += symbol.size();
        }
    }
    // The parser relies on this last token: it may look at the next token without checking for the
    // end of the vector.
    tokens->push_back({kTokenEnd, ""});
    return true;
}
