// The script runner's lexer: one line of script text into tokens.
#include <ctype.h>

#include "script.h"

namespace {

// Cuts one script line into tokens in a single pass from left to right, choosing the token kind by
// the first character. A successful LexLine ends the list with kTokenEnd, also for a blank line. A
// failure goes through Fail, which records line and message and returns false; the tokens found
// before it stay in the vector, so the caller must go by the result.
const int64_t kLargestNumber = 2147483647;

bool IsNameStart(char c) {
    // The cast matters: isalpha is undefined for negative values, which a plain char can hold for
    // bytes above 127.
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
    // Two-character symbols must stay ahead of their first characters; with "<" before "<=", the
    // text "<=" would become two tokens.
    static const char *const kSymbols[] = {"==", "!=", "<=", ">=", "<", ">", "=", "+", "-", "(", ")", "[", "]", ","};
    for (const char *symbol : kSymbols)
        if (s.compare(i, std::char_traits<char>::length(symbol), symbol) == 0) return symbol;
    return "";
}

}  // namespace

bool LexLine(const std::string &s, int line, std::vector<Token> *tokens, ScriptError *error) {
    tokens->clear();
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
        } else if (c == ';') {
            // A semicolon starts a comment that runs to the end of the line. One inside a string
            // never gets here, since the string branch consumes it.
            break;
        } else if (IsNameStart(c) || (c == '@' && i + 1 < s.size() && IsNameStart(s[i + 1]))) {
            // An '@' counts only with a name start right after it; alone it falls through to the
            // symbol branch and is refused. The token's text keeps the '@'.
            size_t start = i++;
            while (i < s.size() && IsNamePart(s[i])) i++;
            tokens->push_back({c == '@' ? kTokenConstant : kTokenName, s.substr(start, i - start)});
        } else if (isdigit((unsigned char)c)) {
            int64_t value = 0;
            size_t start = i;
            for (; i < s.size() && isdigit((unsigned char)s[i]); i++)
                if (value <= kLargestNumber) value = value * 10 + (s[i] - '0');
            if (value > kLargestNumber)
                return Fail(error, line, "the number " + s.substr(start, i - start) + " is larger than 2147483647");
            // Refuses "12ab" instead of splitting it into 12 and ab; the message shows the digits
            // and the first offending character, "12a".
            if (i < s.size() && IsNamePart(s[i])) return Fail(error, line, "a number runs into a name: " + s.substr(start, i + 1 - start));
            Token t{kTokenNumber, s.substr(start, i - start)};
            t.number = (int32_t)value;
            tokens->push_back(t);
        } else if (c == '"') {
            std::string text;
            for (i++;; i++) {
                if (i >= s.size()) return Fail(error, line, "a string has no closing double quote");
                if (s[i] == '"') {
                    // A doubled quote stands for one quote: "a""b" in the script yields a"b. The
                    // extra i++ here and the loop's own step pass both characters.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        text += '"';
                        i++;
                        continue;
                    }
                    // The break skips the loop's i++, so the closing quote is stepped over here;
                    // otherwise it would open another string.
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
    tokens->push_back({kTokenEnd, ""});
    return true;
}
