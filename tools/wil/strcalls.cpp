// The script runner's text built-ins: StrLen, StrSub, StrLower, StrUpper and StrIndex. Positions count from
// 1, as in WIL; letters are folded as Windows folds the ANSI code page's letters.
#include "evaluation.h"

namespace {

const int32_t kForwardScan = 1;   // @FWDSCAN
const int32_t kBackwardScan = 0;  // @BACKSCAN

bool StrLen(Call &c) {
    std::string text;
    return c.Text(0, &text) && c.GiveNumber((int64_t)text.size());
}

// StrSub(text, start, length): length characters from position start (1 is the first); length -1 takes the
// rest. A start beyond the end gives "".
bool StrSub(Call &c) {
    std::string text;
    int32_t start, length;
    if (!c.Text(0, &text) || !c.Number(1, &start) || !c.Number(2, &length)) return false;
    if (start < 1) return c.Fail("StrSub counts from 1: the start " + std::to_string(start) + " is before the first character");
    if (length < -1) return c.Fail("StrSub takes a length of 0 or more, or -1 for the rest, not " + std::to_string(length));
    if ((size_t)start > text.size()) return c.GiveText("");
    return c.GiveText(length == -1 ? text.substr(start - 1) : text.substr(start - 1, length));
}

bool FoldCase(Call &c, bool upper) {
    std::string text;
    if (!c.Text(0, &text)) return false;
    if (!text.empty()) {
        if (upper) CharUpperBuffA(&text[0], (DWORD)text.size());
        else CharLowerBuffA(&text[0], (DWORD)text.size());
    }
    return c.GiveText(text);
}

bool StrLower(Call &c) { return FoldCase(c, false); }
bool StrUpper(Call &c) { return FoldCase(c, true); }

// StrIndex(text, part, start, direction): the position where part begins, or 0. @FWDSCAN looks from
// position start on (0: from the first character); @BACKSCAN looks for the last match that begins at or
// before start (0: anywhere). An empty part is never found.
bool StrIndex(Call &c) {
    std::string text, part;
    int32_t start, direction;
    if (!c.Text(0, &text) || !c.Text(1, &part) || !c.Number(2, &start) || !c.Number(3, &direction)) return false;
    if (start < 0) return c.Fail("StrIndex takes a start of 0 or more, not " + std::to_string(start));
    if (direction != kForwardScan && direction != kBackwardScan)
        return c.Fail("StrIndex takes @FWDSCAN or @BACKSCAN as its direction, not " + std::to_string(direction));
    if (part.empty() || part.size() > text.size()) return c.GiveNumber(0);
    size_t found;
    if (direction == kForwardScan) {
        size_t from = start == 0 ? 0 : (size_t)start - 1;
        found = from >= text.size() ? std::string::npos : text.find(part, from);
    } else {
        found = text.rfind(part, start == 0 ? std::string::npos : (size_t)start - 1);
    }
    return c.GiveNumber(found == std::string::npos ? 0 : (int64_t)found + 1);
}

}  // namespace

const Builtin kStringBuiltins[] = {
    {"strlen", 1, 1, true, StrLen},
    {"strsub", 3, 3, true, StrSub},
    {"strlower", 1, 1, true, StrLower},
    {"strupper", 1, 1, true, StrUpper},
    {"strindex", 4, 4, true, StrIndex},
    {nullptr, 0, 0, false, nullptr},
};
