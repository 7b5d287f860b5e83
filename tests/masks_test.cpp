// Mask parsing, the name order and wildcard matching, tested on the product's own code.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/casetable.h"
#include "common/heap.h"
#include "interface/instance.h"
#include "monitor/masks.h"

namespace {

// Copies the patterns out in list order, so that one EXPECT_EQ checks count, order and text
// together. A null list gives an empty vector, which is what a text of blanks and bars must parse
// to.
std::vector<std::string> Patterns(const MaskNode *list) {
    std::vector<std::string> patterns;
    for (; list; list = list->next) patterns.push_back(list->pattern);
    return patterns;
}

struct ParseCase {
    const char *text;
    std::vector<std::string> patterns;  // head of the list first
};

// The cases fix the splitting rule: a bar ends a mask, and so does the run of two blanks and a tab
// in "*.txt  \t*.log", while the single blank in "My Files*" and the line break in "a\r\nb" stay
// part of the mask. The list comes out last mask first: " *.txt |*.doc|| " gives "*.doc", then
// "*.txt", and its blank pieces give no node.
TEST(ParseMaskList, SplitsTrimsAndReverses) {
    const ParseCase cases[] = {
        {"", {}},
        {" \t| |\t\t||  ", {}},
        {" *.txt |*.doc|| ", {"*.doc", "*.txt"}},
        {"My Files*", {"My Files*"}},
        {"*.txt  \t*.log", {"*.log", "*.txt"}},
        {"a\r\nb|c", {"c", "a\r\nb"}},
        {"|||x", {"x"}},
        {"  lead and trail  ", {"lead and trail"}},
    };
    ExtenderInstance *instance = new ExtenderInstance;
    for (const ParseCase &c : cases) {
        // Set again before each parse, so that the check after it speaks for this text alone.
        instance->resultKind = kResultNone;
        MaskNode *list = ParseMaskList(instance, c.text);
        EXPECT_EQ(instance->resultKind, kResultNone) << c.text;
        EXPECT_EQ(Patterns(list), c.patterns) << "text: [" << c.text << "]";
        // The list is the caller's to free. Patterns has copied its strings by now, so nothing
        // reads the nodes afterwards.
        FreeList(list);
    }
    delete instance;
}

struct CompareCase {
    std::string a, b;
    int expected;
};

// Bytes are folded first and then compared as signed values. For "abc" against "abc\xE9" the
// fourth bytes are 0 and 0xE9, which is -23 when signed, so the shorter name is the greater one
// and the result is 1.
TEST(CompareNames, FoldsAndComparesSignedBytes) {
    const CompareCase cases[] = {
        {"README.TXT", "readme.txt", 0},
        {"abc", "abd", -1},
        {"abd", "abc", 1},
        {"abc", "abcd", -1},
        {"abc", "abc\xE9", 1},       // 0xE9 is negative: it orders before the end of a name
        {"\xC9z", "a", -1},          // 0xC9 folds to 0xE9
        {"\x8E", "\x9E", -1},        // 0x8E does not fold to 0x9E
        {"\xD7", "\xF7", -1},        // nor 0xD7 to 0xF7
        {"\x80", "\xFF", -1},        // high bytes order among themselves by rising value
        {"_", "a", -1},
        {"_", "A", -1},              // 'A' folds to 'a', which is above '_'
        {"dir\\b", "dir\\a", 1},
        {"", "", 0},
        {"\xC0", "\xE0", 0},
        {"\x8A", "\x9A", 0},
        {"\x9F", "\xFF", 0},
    };
    for (const CompareCase &c : cases) {
        EXPECT_EQ(CompareNames(c.a.c_str(), c.b.c_str()), c.expected) << c.a << " vs " << c.b;
        // Swapping the names must flip the sign exactly; equal names give 0 both ways.
        EXPECT_EQ(CompareNames(c.b.c_str(), c.a.c_str()), -c.expected) << c.b << " vs " << c.a;
    }
}

struct MatchCase {
    const char *name;
    const char *pattern;
    int expected;
};

// A pattern must cover the name from its first byte to its last. "*.*" needs a real dot, so
// "README" fails, unlike in a Windows file search. Brackets and backslashes stand for themselves.
// In "mississippi" against "m*iss*pi" the first star takes nothing and the second takes "issip".
TEST(MatchWildcard, MatchesWholeNames) {
    const MatchCase cases[] = {
        {"", "*", 1},          {"", "", 1},           {"a", "", 0},
        {"", "?", 0},          {"README", "*.*", 0},  {"a.b", "*.*", 1},
        {"Report.TXT", "*.txt", 1}, {"report.txt.bak", "*.txt", 0},
        {"ABC", "a?c", 1},     {"AC", "a?c", 0},      {"xyz", "*x*", 1},
        {"anything", "**", 1}, {"", "**", 1},         {"abc", "???", 1},
        {"ab", "???", 0},      {"abcd", "???", 0},    {"\xE4", "\xC4", 1},
        {"\xC4", "\xC4", 1},   {"\x9E", "\x8E", 0},   {"\xF7", "\xD7", 0},
        {"a[b]", "a[b]", 1},   {"ab", "a[b]", 0},     {"a\\b", "a\\b", 1},
        {"mississippi", "m*iss*pi", 1}, {"mississippi", "m*iss*x", 0},
        {"aaa", "*a*a*a", 1},  {"aa", "*a*a*a", 0},   {"my files.doc", "my *.doc", 1},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.expected) << c.name << " / " << c.pattern;
}

// The documented folding, written out here rather than read from the product's table: A-Z, 0xC0-0xD6 and
// 0xD8-0xDE plus 0x20; 0x8A, 0x8C and 0x9F to 0x9A, 0x9C and 0xFF.
unsigned char DocumentedFold(unsigned char b) {
    // 0xDF lies just past the range and stays as it is, as does 0xD7 inside it.
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<unsigned char>(b + 0x20);
    return b == 0x8A ? 0x9A : b == 0x8C ? 0x9C : b == 0x9F ? 0xFF : b;
}

// The matching rule written out literally: every position at every star.
int LiteralMatch(const unsigned char *name, const unsigned char *pattern) {
    unsigned char p = DocumentedFold(*pattern);
    if (p == 0) return *name == 0;
    if (p == '*') {
        if (pattern[1] == 0) return 1;
        // The rest of the pattern is tried before the test for the end of the name, so a star may
        // also take everything that is left: "a**" matches "a" because the second star is tried at
        // the terminator.
        for (const unsigned char *n = name;; n++) {
            if (LiteralMatch(n, pattern + 1)) return 1;
            if (*n == 0) return 0;
        }
    }
    // Must come before the '?' rule: otherwise '?' would accept the terminator and the next call
    // would read past the end of the name.
    if (*name == 0) return 0;
    if (p != '?' && DocumentedFold(*name) != p) return 0;
    return LiteralMatch(name + 1, pattern + 1);
}

TEST(MatchWildcard, EqualsTheLiteralRuleOnRandomInput) {
    // Holds pairs that fold together (0xC9 and 0xE9, 0x8A and 0x9A) beside pairs that must stay
    // apart (0x8E and 0x9E, 0xD7 and 0xF7). There is no zero byte, so c_str() shows each string at
    // its full length.
    const unsigned char alphabet[] = {'*', '?', 'a', 'A', 'b', 'B', '.', ' ', 0x80, 0xFF,
                                      0x8E, 0x9E, 0xD7, 0xF7, 0xC9, 0xE9, 0x8A, 0x9A};
    // The fixed seed repeats the same inputs from run to run, so a mismatch can be reproduced.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    // Short lengths keep the literal recursion cheap; a length of 0 also brings in empty patterns
    // and names.
    std::uniform_int_distribution<int> patternLength(0, 8);
    std::uniform_int_distribution<int> nameLength(0, 10);
    int matches = 0;
    for (int round = 0; round < 20000; round++) {
        std::string pattern, name;
        for (int i = patternLength(random); i > 0; i--) pattern += static_cast<char>(alphabet[pick(random)]);
        for (int i = nameLength(random); i > 0; i--) {
            unsigned char c = alphabet[pick(random)];
            // Turning both wildcards into 'a' makes it 3 draws in 18, which also helps names to
            // match.
            name += static_cast<char>(c == '*' || c == '?' ? 'a' : c);  // names hold no wildcards
        }
        int expected = LiteralMatch(reinterpret_cast<const unsigned char *>(name.c_str()),
                                    reinterpret_cast<const unsigned char *>(pattern.c_str()));
        matches += expected;
        ASSERT_EQ(MatchWildcard(name.c_str(), pattern.c_str()), expected)
            << "name [" << name << "] pattern [" << pattern << "]";
    }
    EXPECT_GT(matches, 200);  // the inputs exercise matches as well as mismatches
}

// No time is measured: a matcher that retries every star would show up as a test that does not
// finish. The first name has no 'b', so all ways of placing the stars fail; the second differs
// only by its final 'b' and must match.
TEST(MatchWildcard, StarRunsAgainstLongNamesStayFast) {
    std::string name(200, 'a');
    // Tried literally, this pattern takes about 200^8 steps.
    EXPECT_EQ(MatchWildcard(name.c_str(), "*a*a*a*a*a*a*a*a*b"), 0);
    EXPECT_EQ(MatchWildcard((name + "b").c_str(), "*a*a*a*a*a*a*a*a*b"), 1);
}

// A null pointer is the empty list, and even an empty name must not match it.
TEST(MatchMaskList, EmptyListMatchesNothing) {
    EXPECT_EQ(MatchMaskList("", nullptr), 0);
    EXPECT_EQ(MatchMaskList("a.txt", nullptr), 0);
}

TEST(MatchMaskList, AnyPatternOfTheListMatches) {
    ExtenderInstance *instance = new ExtenderInstance;
    instance->resultKind = kResultNone;
    MaskNode *list = ParseMaskList(instance, "*.txt|*.DOC|data?");
    EXPECT_EQ(MatchMaskList("a.doc", list), 1);
    EXPECT_EQ(MatchMaskList("B.TXT", list), 1);
    EXPECT_EQ(MatchMaskList("data1", list), 1);
    // '?' takes exactly one byte, so the '2' is left over and the whole name does not match.
    EXPECT_EQ(MatchMaskList("data12", list), 0);
    EXPECT_EQ(MatchMaskList("a.log", list), 0);
    FreeList(list);
    delete instance;
}

TEST(LowerCaseTable, FoldsOnlyWhatTheCodePageFolds) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; b++) {
        unsigned char folded = LowerCaseTable[b];
        // Only 0 may fold to 0, or a folded name would seem to end early. Likewise no other byte
        // may turn into a wildcard, and folding twice must give the same as folding once.
        EXPECT_EQ(folded == 0, b == 0) << b;
        if (b != '*') EXPECT_NE(folded, '*') << b;
        if (b != '?') EXPECT_NE(folded, '?') << b;
        EXPECT_EQ(LowerCaseTable[folded], folded) << b;
        bool upper = (b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
        int expected = upper ? b + 0x20 : b == 0x8A ? 0x9A : b == 0x8C ? 0x9C : b == 0x9F ? 0xFF : b;
        EXPECT_EQ(folded, expected) << b;
    }
}

}  // namespace
