// The script runner of `kovrahost run`, in process: each statement and operator of the language, the
// whole-script check, the script's text (byte-order mark, UTF-8), the built-ins with their errors,
// ErrorMode, and the extender's functions and constants through the table, every error naming its line.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "files.h"
#include "script.h"

namespace {

// What one run of a script left behind. The two streams are gathered apart, so a test can demand
// the exact printed lines and the exact errors, and an error cannot pass for output. The status is
// checked beside them because neither stream settles it: under @NOTIFY a script writes an error
// and still ends with kScriptDone.
struct Outcome {
    ScriptStatus status;
    std::string out;  // every line followed by "\n"
    std::string err;
};

// Runs a script's text the way `kovrahost run` does, with "t.wbt" as its name.
Outcome RunText(const std::string &source, const std::vector<std::string> &args = {}) {
    // The status set here is a placeholder that the runner's result replaces below. Both callbacks
    // hold o by reference, so they may be called only while this function runs.
    Outcome o{kScriptDone, "", ""};
    // The runner hands over a line without its end, and the "\n" is added here. Line ends inside a
    // message stay as the script made them, which is how the @TAB, @CR and @LF case can expect "c:
    // a\tb\rc\nd\r\n2\n" from a single Message.
    ScriptOutput output{[&](const std::string &line) { o.out += line + "\n"; },
                        [&](const std::string &line) { o.err += line + "\n"; }};
    // The name given here opens every expected error: a mistake on the second line must read
    // "t.wbt:2: ...". A change of the name means changing all those texts.
    o.status = RunScriptText(source, "t.wbt", args, output);
    return o;
}

// Every "{d}" of a text replaced by the directory.
std::string WithDirectory(std::string text, const std::string &dir) {
    // The search starts again at the front after each replacement, and 3 is the length of "{d}".
    // The loop ends because the directory's path does not itself contain "{d}". With C:\t as the
    // directory, "{d}\a.txt" becomes "C:\t\a.txt".
    for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

// A script that must run to its end without any error. The fields are filled by position, so an
// empty args list has to be written as {} to reach out. An argument list {"7", "-2"} arrives in
// the script as param1 and param2, with param0 holding 2.
struct Case {
    const char *what;
    std::string source;
    std::vector<std::string> args;
    std::string out;
};

// The expected texts pin the order of evaluation, mostly by joining several results with StrCat.
// In 7 - 20 / 3 the division comes first and truncates to 6, leaving 1; 17 mod 5 * 2 goes from
// left to right as 2 * 2 = 4; 100 / 10 / 5 is 2, where grouping from the right would give 50.
// Comparisons print as 1 or 0, so "101110" is six answers in a row.
TEST(Runner, EachConstructDoesWhatItSays) {
    // Numbers change kind with their size and spelling. "7" / 2 stays among 32-bit integers and
    // gives 3, while 3000000000 / 1024 lies outside them and gives 2929687.5. 0.1 + 0.2 must print
    // as 0.3, so a result is shown with fewer digits than a double holds. In the time cases 2024
    // has a 29 February: from 23:59:59 on the 28th to 1 March is 1 + 86400 = 86401 seconds, while
    // the same step in 2025 is one day, 86400.
    const Case cases[] = {
        {"comments, blank lines, assignment, Message", "; a comment\n\nx = 5 ; after a statement\nMessage(\"x\", x)\n", {}, "x: 5\n"},
        {"strings as they stand: backslash, two quotes for one, ';' inside",
         "Message(\"path\", \"C:\\temp\\\"\"q\"\"; not a comment\")", {}, "path: C:\\temp\\\"q\"; not a comment\n"},
        {"StrCat joins texts and integers", "Message(\"t\", StrCat(\"a\", 1, \"b\", -2))", {}, "t: a1b-2\n"},
        {"+ and - from left to right, unary minus", "Message(\"n\", 10 - 3 - 2 + -1)", {}, "n: 4\n"},
        {"* / mod before + -, from left to right", "Message(\"n\", StrCat(2 + 3 * 4, \" \", 7 - 20 / 3, \" \", 17 mod 5 * 2, \" \", 100 / 10 / 5))",
         {}, "n: 14 1 4 2\n"},
        {"division truncates toward 0, the remainder takes the dividend's sign",
         "Message(\"n\", StrCat(-7 / 2, \" \", -7 mod 3, \" \", 7 MOD -3))", {}, "n: -3 -1 1\n"},
        {"parentheses", "Message(\"n\", StrCat((2 + 3) * 4, \" \", -(1 - 3), \" \", ((6)) / (1 + 1)))", {}, "n: 20 2 3\n"},
        {"integer comparisons", "Message(\"c\", StrCat(1 == 1, 1 != 1, 1 < 2, 2 > 1, 2 <= 2, 3 >= 4))", {}, "c: 101110\n"},
        {"text comparisons", "Message(\"c\", StrCat(\"a\" == \"a\", \"a\" != \"A\", \"abc\" < \"abd\", \"b\" > \"abc\"))", {}, "c: 1111\n"},
        {"&& and || give 1 or 0; any number other than 0 is true",
         "Message(\"l\", StrCat(1 && 1, 1 && 0, 0 || 0, 0 || 7, 5 && -1, 1 && 1 && 0, 0 || 0 || 2))", {}, "l: 1001101\n"},
        {"! negates; comparisons bind before && and ||",
         "Message(\"l\", StrCat(!0, !5, !!9, 1 < 2 && 3 > 4, !(1 == 2) || 0, -!0))", {}, "l: 10101-1\n"},
        {"&& and || mixed inside parentheses", "Message(\"l\", StrCat((1 || 0) && 0, 1 || (0 && 0)))", {}, "l: 01\n"},
        {"@TRUE and @FALSE", "Message(\"b\", StrCat(@TRUE, @false))", {}, "b: 10\n"},
        {"If with Else, nested",
         "x = 2\nIf x == 1 Then\n Message(\"x\", \"one\")\nElse\n If x == 2 Then\n  Message(\"x\", \"two\")\n EndIf\nEndIf",
         {}, "x: two\n"},
        {"If without Else, not taken", "If 0 Then\n Message(\"no\", 1)\nEndIf\nMessage(\"end\", 1)", {}, "end: 1\n"},
        {"While", "i = 0\nWhile i < 3\n Message(\"i\", i)\n i = i + 1\nEndWhile", {}, "i: 0\ni: 1\ni: 2\n"},
        {"Exit inside a While ends the script", "While 1\n Message(\"once\", 1)\n Exit\nEndWhile\nMessage(\"never\", 1)", {}, "once: 1\n"},
        {"keywords, variables and functions in any case", "X = 1\nIF x == 1 THEN\n message(\"v\", STRCAT(x))\nendif", {}, "v: 1\n"},
        {"param0 and the arguments as texts", "Message(param0, StrCat(param1, \"|\", param2))", {"C:\\in", "7"}, "2: C:\\in|7\n"},
        {"param0 without arguments", "Message(\"n\", param0)", {}, "n: 0\n"},
        {"an argument is a text, not a number", "If param1 == \"7\" Then\n Message(\"text\", param1)\nEndIf", {"7"}, "text: 7\n"},
        {"a text of decimal digits counts as its number in arithmetic, comparisons with a number and conditions",
         "Message(\"n\", StrCat(param1 + 1, \" \", param1 * param2, \" \", param1 == 7, param1 < 10, \"-3\" < 0, !\"0\"))\nIf param2 Then\n Message(\"c\", 1)\nEndIf",
         {"7", "-2"}, "n: 8 -14 1111\nc: 1\n"},
        {"two texts compare byte by byte, also texts of digits", "Message(\"c\", StrCat(\"10\" < \"9\", \"07\" == \"7\"))", {}, "c: 10\n"},
        {"numbers with a decimal point, and whole numbers mixed with them",
         "Message(\"r\", StrCat(3.5 + 1, \" \", 7 / 2.0, \" \", 0.1 + 0.2, \" \", 2.5 * 2, \" \", -1.25, \" \", 3.5 > 3, 2.0 == 2, 7.5 mod 2))",
         {}, "r: 4.5 3.5 0.3 5 -1.25 111.5\n"},
        {"texts of digits beyond 32 bits compare and compute as their numbers",
         "Message(\"n\", StrCat(param1 > 1048576, param1 < 1, \"99999999999\" + 1, \" \", param1 / 1024, \" \", param1 * 2, \" \", "
         "param1 - param2, \" \", param2 < -2147483647, \" \", param1 + 0.5))",
         {"3000000000", "-3000000000"}, "n: 10100000000000 2929687.5 6000000000 6000000000 1 3000000000.5\n"},
        {"whole numbers of 32 bits stay integers: division truncates", "Message(\"n\", StrCat(\"7\" / 2, \" \", 2147483647 / 2))", {},
         "n: 3 1073741823\n"},
        {"@TAB, @CR, @LF and @CRLF are texts", "Message(\"c\", StrCat(\"a\", @TAB, \"b\", @Cr, \"c\", @lf, \"d\", @CRLF, StrLen(@CRLF)))", {},
         "c: a\tb\rc\nd\r\n2\n"},
        {"TimeDiffSecs: the seconds from the second time to the first",
         "Message(\"s\", StrCat(TimeDiffSecs(\"2024:01:01:00:00:10\", \"2024:01:01:00:00:00\"), \" \", "
         "TimeDiffSecs(\"2024:03:01:00:00:00\", \"2024:02:28:23:59:59\"), \" \", TimeDiffSecs(\"2023:12:31:23:59:59\", \"2024:01:01:00:00:00\"), \" \", "
         "TimeDiffSecs(\"2025:03:01:00:00:00\", \"2025:02:28:00:00:00\")))",
         {}, "s: 10 86401 -1 86400\n"},
        {"a variable assigned in a later line of a loop", "i = 0\nWhile i < 2\n If i == 1 Then\n  Message(\"last\", last)\n EndIf\n last = i\n i = i + 1\nEndWhile",
         {}, "last: 0\n"},
    };
    // The checks are EXPECT and not ASSERT, so one failing case does not hide those after it. The
    // text in what is the label that tells which case of the table failed.
    for (const Case &c : cases) {
        Outcome o = RunText(c.source, c.args);
        EXPECT_EQ(kScriptDone, o.status) << c.what;
        EXPECT_EQ(c.out, o.out) << c.what;
        // The error text is checked even though the status already was, because an error that is
        // shown without stopping the script leaves the status at kScriptDone.
        EXPECT_EQ("", o.err) << c.what;
    }
}

// A script that must fail. It has no label of its own; the source itself is printed when a check
// fails, which is why the sources are kept short.
struct ErrorCase {
    std::string source;
    std::string err;       // the whole of standard error
    std::string out = "";  // what ran before the error printed
};

// All cases of one call share a status and an argument list, so a table must not mix script
// mistakes with failed calls. The default list gives the scripts param0 = 1 and param1 = "one",
// which is what the expected text "the script was given 1 arguments" for param2 counts on.
void ExpectErrors(const ErrorCase *cases, size_t count, ScriptStatus status, const std::vector<std::string> &args = {"one"}) {
    for (size_t i = 0; i < count; i++) {
        const ErrorCase &c = cases[i];
        Outcome o = RunText(c.source, args);
        EXPECT_EQ(status, o.status) << c.source;
        // The whole text is compared, not a part of it, so a second message, a changed word or
        // another line number also fails the case.
        EXPECT_EQ(c.err, o.err) << c.source;
        EXPECT_EQ(c.out, o.out) << c.source;
    }
}

// The 32-bit cases sit right at the limits. The lowest integer is built as -2147483647 - 1, since
// a literal may not exceed 2147483647; dividing it by -1 would give 2147483648, one too many.
// 65536 * 65536 is 4294967296, whose low 32 bits are all 0, so a product that merely wrapped round
// would look like a valid 0.
TEST(Runner, AnythingOutsideTheLanguageIsAnErrorNamingTheLine) {
    const ErrorCase cases[] = {
        // Found before anything runs: nothing is printed.
        {"Message(\"a\", 1)\nx = 2 ^ 3", "t.wbt:2: the character '^' is not part of the language\n"},
        {"x = \"open", "t.wbt:1: a string has no closing double quote\n"},
        {"x = 'single'", "t.wbt:1: the character ''' is not part of the language\n"},
        {"x = 99999999999", "t.wbt:1: the number 99999999999 is larger than 2147483647\n"},
        {"x = 1\nIf x = 1 Then\nEndIf", "t.wbt:2: '=' assigns and cannot stand in an expression; compare with '=='\n"},
        {"If 1 Then Message(\"a\", 1)\nEndIf",
         "t.wbt:1: expected the end of the line after Then (the If's statements go on the lines below), found 'Message'\n"},
        {"If 1\nEndIf", "t.wbt:1: expected Then after the If's condition, found the end of the line\n"},
        {"x = 1\nIf x Then\n y = 1\n", "t.wbt:2: this If has no EndIf\n"},
        {"While 1\n If 1 Then\n EndWhile", "t.wbt:3: EndWhile inside the If of line 2, which it does not close\n"},
        {"If 1 Then\nElse\nElse\nEndIf", "t.wbt:3: a second Else in the If of line 1\n"},
        {"x = 1\nEndWhile", "t.wbt:2: EndWhile without a While\n"},
        {"Else", "t.wbt:1: Else without an If\n"},
        {"EndIf x", "t.wbt:1: expected the end of the line after EndIf, found 'x'\n"},
        {"x = 1 < 2 < 3", "t.wbt:1: comparisons cannot be chained: '<' follows a comparison\n"},
        {"x = 1 && 0 || 1", "t.wbt:1: '&&' and '||' cannot be mixed without parentheses: write (a && b) || c\n"},
        {"x = (1 + 2", "t.wbt:1: expected ')' to close the '(', found the end of the line\n"},
        {"x = 3 mod", "t.wbt:1: expected a value, found the end of the line\n"},
        {"mod = 1", "t.wbt:1: 'mod' cannot begin a line\n"},
        {"x = StrCat(1, 2", "t.wbt:1: expected ',' or ')' in the arguments, found the end of the line\n"},
        {"x[1] = 2", "t.wbt:1: an array element cannot be assigned; only whole variables can\n"},
        {"x + 1", "t.wbt:1: a line must be an assignment (name = value), a call, If, Else, EndIf, While, EndWhile or Exit\n"},
        {"Then", "t.wbt:1: 'Then' cannot begin a line\n"},
        {"Exit now", "t.wbt:1: expected the end of the line after Exit, found 'now'\n"},
        // Found while running: what ran before stays printed.
        {"x = param2", "t.wbt:1: param2 has no value: the script was given 1 arguments\n"},
        {"x = \"a\" + 1", "t.wbt:1: '+' works on two numbers, not a text and a number (StrCat joins texts)\n"},
        {"x = 2 * \"three\"", "t.wbt:1: '*' works on two numbers, not a number and a text\n"},
        {"x = \"yes\" || 0", "t.wbt:1: '||' works on two numbers, not a text and a number\n"},
        {"x = !\"\"", "t.wbt:1: '!' works on a number, not a text\n"},
        {"x = 2147483647 + 1", "t.wbt:1: the result of '+' does not fit in 32 bits\n"},
        {"x = 65536 * 65536", "t.wbt:1: the result of '*' does not fit in 32 bits\n"},
        {"x = -2147483647 - 1\ny = x / -1", "t.wbt:2: the result of '/' does not fit in 32 bits\n"},
        {"Message(\"a\", 1)\nx = 5 / (1 - 1)", "t.wbt:2: '/' by 0\n", "a: 1\n"},
        {"x = 5 mod 0", "t.wbt:1: 'mod' by 0\n"},
        {"If \"yes\" == 1 Then\nEndIf", "t.wbt:1: '==' compares two numbers or two texts, not a text and a number\n"},
        {"If \"yes\" Then\nEndIf", "t.wbt:1: the condition is a text, not a number; compare it with == or !=\n"},
        {"x = 1\ny = x[0]", "t.wbt:2: x is a number, not an array\n"},
        {"AddExtender(\"NoSuchExtender.dll\")", "t.wbt:1: NoSuchExtender.dll could not be loaded as an extender\n"},
    };
    // kScriptError is the status for a mistake in the script. A call that fails with a number of
    // its own, such as 3001 or 1005, ends the script with kScriptCallFailed instead and is tested
    // in other tables.
    ExpectErrors(cases, sizeof cases / sizeof *cases, kScriptError);
}

// The check looks at every line before the first one runs: mistakes in branches not taken and after a
// wait that would never end are found at once, all of them, and nothing runs.
TEST(Runner, TimeFunctionsRefuseTextsThatAreNoTimes) {
    // A time needs all six fields, colons between them, and values that exist in the calendar, so
    // month 13 is refused. The last limit comes from the result being a 32-bit count of seconds:
    // 2147483647 seconds are about 68 years, and 1900 to 2024 is about 3.9 thousand million
    // seconds.
    const ErrorCase cases[] = {
        {"x = TimeDiffSecs(\"2024:01:01\", \"2024:01:01:00:00:00\")",
         "t.wbt:1: TimeDiffSecs takes times written YYYY:MM:DD:HH:MM:SS, not \"2024:01:01\"\n"},
        {"x = TimeDiffSecs(\"2024:01:01:00:00:00\", \"2024:13:01:00:00:00\")",
         "t.wbt:1: TimeDiffSecs takes times written YYYY:MM:DD:HH:MM:SS, not \"2024:13:01:00:00:00\"\n"},
        {"x = TimeDiffSecs(\"2024-01-01 00:00:00\", \"2024:01:01:00:00:00\")",
         "t.wbt:1: TimeDiffSecs takes times written YYYY:MM:DD:HH:MM:SS, not \"2024-01-01 00:00:00\"\n"},
        {"x = TimeDiffSecs(\"1900:01:01:00:00:00\", \"2024:01:01:00:00:00\")",
         "t.wbt:1: TimeDiffSecs: the two times are more than 68 years apart\n"},
        {"x = TimeYmdHms(1)", "t.wbt:1: TimeYmdHms takes 0 arguments, not 1\n"},
    };
    ExpectErrors(cases, sizeof cases / sizeof *cases, kScriptError);
}

// TimeYmdHms gives the local time: the test reads the clock itself before and after and parses the text.
TEST(Runner, TimeYmdHmsGivesTheLocalTime) {
    // The script's time has to lie between these two readings. Comparing with a single reading
    // would fail whenever the second changed between that reading and the script's.
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    Outcome o = RunText("Message(\"t\", TimeYmdHms())");
    GetLocalTime(&after);
    ASSERT_EQ(kScriptDone, o.status) << o.err;
    unsigned y, mo, d, h, mi, s;
    // ASSERT, because the six numbers are used below and hold nothing if the parse stops early.
    // The widths in the format are upper limits: sscanf would accept "2024:3:1" as well as
    // "2024:03:01".
    ASSERT_EQ(6, sscanf(o.out.c_str(), "t: %4u:%2u:%2u:%2u:%2u:%2u\n", &y, &mo, &d, &h, &mi, &s)) << o.out;
    // This closes the gap that sscanf leaves: with the length fixed at that of the pattern, a
    // month written "3" makes the text one character short and fails, so the leading zeros are
    // really there.
    ASSERT_EQ(std::string("t: 0000:00:00:00:00:00\n").size(), o.out.size()) << o.out;
    // Turns the fields into one count, so that readings compare correctly across the end of a
    // minute, a day or a year. Milliseconds are not passed in and stay 0: the script's text has
    // whole seconds, and a first reading of 12:00:05.700 kept whole would count as later than a
    // text of 12:00:05 taken just after it.
    auto seconds = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
        SYSTEMTIME t{};
        t.wYear = (WORD)year, t.wMonth = (WORD)month, t.wDay = (WORD)day, t.wHour = (WORD)hour, t.wMinute = (WORD)minute,
        t.wSecond = (WORD)second;
        FILETIME f;
        SystemTimeToFileTime(&t, &f);
        // FILETIME counts steps of 100 nanoseconds, 10,000,000 to a second. The high half is
        // widened before the shift, because shifting a 32-bit value by 32 is undefined in C++.
        return (((unsigned long long)f.dwHighDateTime << 32) | f.dwLowDateTime) / 10000000;
    };
    unsigned long long shown = seconds(y, mo, d, h, mi, s);
    // Both bounds include equality, since the two readings and the script's usually fall within
    // the same second.
    EXPECT_LE(seconds(before.wYear, before.wMonth, before.wDay, before.wHour, before.wMinute, before.wSecond), shown);
    EXPECT_GE(seconds(after.wYear, after.wMonth, after.wDay, after.wHour, after.wMinute, after.wSecond), shown);
}

// Mistakes come out in line order, one message each. AddExtender takes effect during the check, so
// that the lines below it can be held to the extender's own argument counts; this is why its file
// name must be a text in quotes and not a variable. Names match in any case: @Tabb, @TABB and
// @tabb on one line give one message, with the first spelling. A variable passes if it is assigned
// anywhere in the script, even below its use, as the loop case in the first test shows.
TEST(Runner, TheWholeScriptIsCheckedBeforeItsFirstStatementRuns) {
    std::string dir = MakeScratchDirectory();
    const ErrorCase cases[] = {
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(param1, 0, \"\", \"\")\nMessage(\"waiting\", 1)\nx = KovraWait(-1)\nKovraClse()",
         "t.wbt:5: unknown function KovraClse\n"},
        {"Message(\"start\", 1)\nIf param0 == 99 Then\n Message(\"never\")\n x = StrSub(\"a\", 1)\nElse\n y = StrLen(\"a\", \"b\")\nEndIf",
         "t.wbt:3: Message takes 2 arguments, not 1\nt.wbt:4: StrSub takes 3 arguments, not 2\nt.wbt:6: StrLen takes 1 argument, not 2\n"},
        {"While 0\n Message(\"x\", pth)\nEndWhile\npath = 1", "t.wbt:2: the variable pth is never given a value\n"},
        {"If 0 Then\n x = Message(\"a\", \"b\")\nEndIf", "t.wbt:2: Message gives no value; call it on a line of its own\n"},
        {"If 0 Then\n x = @NoSuchConstant\nEndIf", "t.wbt:2: unknown constant @NoSuchConstant (AddExtender loads the extender's constants)\n"},
        {"If 0 Then\n KovraOpen(\"C:\\\", 0, \"\", \"\")\nEndIf",
         "t.wbt:2: unknown function KovraOpen (AddExtender loads the extender's functions)\n"},
        {"AddExtender(\"Kovra34i.dll\")\nIf 0 Then\n KovraOpen(\"C:\\\")\n x = KovraWait()\n y = KovraNoSuch()\n z = @KovraPth\nEndIf",
         "t.wbt:3: KovraOpen takes 4 arguments, not 1\nt.wbt:4: KovraWait takes 1 to 2 arguments, not 0\n"
         "t.wbt:5: unknown function KovraNoSuch\nt.wbt:6: unknown constant @KovraPth\n"},
        // Each unknown name once per line, spelled as it was first written; again on another line.
        {"x = StrCat(@Tabb, @TABB, @tabb, pth, PTH, Nope(), nope())\ny = @tabb",
         "t.wbt:1: unknown constant @Tabb (AddExtender loads the extender's constants)\n"
         "t.wbt:1: the variable pth is never given a value\n"
         "t.wbt:1: unknown function Nope (AddExtender loads the extender's functions)\n"
         "t.wbt:2: unknown constant @tabb (AddExtender loads the extender's constants)\n"},
        {"Message(\"a\", 1)\nIf 0 Then\n AddExtender(\"NoSuchExtender.dll\")\nEndIf",
         "t.wbt:3: NoSuchExtender.dll could not be loaded as an extender\n"},
        {"name = \"Kovra34i.dll\"\nAddExtender(name)",
         "t.wbt:2: AddExtender takes the extender's file name as a text in quotes, so that the script can be checked before it runs\n"},
        {"x = StrCat()", "t.wbt:1: StrCat takes at least 1 argument, not 0\n"},
        {"x = LastError(1)", "t.wbt:1: LastError takes 0 arguments, not 1\n"},
    };
    // The argument is a real folder instead of the default "one". If the first script were run
    // instead of refused, its KovraOpen would succeed and KovraWait(-1) would hold the test, so
    // the refusal has to come from the check and not from a failed open.
    ExpectErrors(cases, sizeof cases / sizeof *cases, kScriptError, {dir});
    RemoveTree(dir);
}

// The script's text: a UTF-8 byte-order mark is skipped; UTF-8 becomes the ANSI code page's bytes, the
// form that file names and the extender take; text that is not UTF-8 is taken as it stands.
TEST(Runner, ReadsUtf8WithOrWithoutItsByteOrderMarkAndAnsiText) {
    // The lengths show the conversion. An e acute is the two bytes C3 A9 in UTF-8, yet StrLen must
    // give 1, so it was turned into the single ANSI byte E9 before the script was read. A lone E9
    // before a quote is not valid UTF-8, and without the mark such a text is kept as it is. The
    // expected values need an ANSI code page that has this letter as one byte.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFMessage(\"bom\", 1)\r\nMessage(\"line\", 2)\r\n", {}, "bom: 1\nline: 2\n"},
        {"UTF-8 e acute after the mark: one ANSI byte", "\xEF\xBB\xBFMessage(\"len\", StrLen(\"\xC3\xA9\"))", {}, "len: 1\n"},
        {"UTF-8 without the mark", "Message(\"len\", StrLen(\"caf\xC3\xA9\"))", {}, "len: 4\n"},
        {"ANSI text as it stands", "Message(\"len\", StrLen(\"caf\xE9\"))", {}, "len: 4\n"},
    };
    for (const Case &c : cases) {
        Outcome o = RunText(c.source, c.args);
        EXPECT_EQ(kScriptDone, o.status) << c.what;
        EXPECT_EQ(c.out, o.out) << c.what;
        EXPECT_EQ("", o.err) << c.what;
    }
    // The same lone E9 byte that passes without the mark is an error after it, because the mark
    // promises UTF-8. The code page in the first message is asked for at run time, since it
    // differs between machines. The last case shows that the skipped mark does not shift the line
    // numbers.
    const ErrorCase errors[] = {
        {"Message(\"a\", 1)\nMessage(\"face\", \"\xF0\x9F\x98\x80\")",
         "t.wbt:2: the character U+1F600 has no form in the ANSI code page " + std::to_string(GetACP()) +
             ", which file names and the extender use\n"},
        {"\xEF\xBB\xBFMessage(\"a\", 1)\nMessage(\"b\", \"\xE9\")",
         "t.wbt:2: this line is not UTF-8 text, though the script begins with UTF-8's byte-order mark\n"},
        {"\xEF\xBB\xBF\nx = 1 +", "t.wbt:2: expected a value, found the end of the line\n"},
    };
    ExpectErrors(errors, sizeof errors / sizeof *errors, kScriptError);
}

// StrIndex gives the position of the match's first character, and a start of 0 means the end where
// the scan begins. In "abcabc" the text "bc" stands at 2 and 5: forward from 3 finds 5, backward
// from 4 finds 2, because a match may not begin after the start, and backward from 5 finds 5. With
// "abc" found at 1 that makes "5251". No match gives 0, as does searching for an empty text.
TEST(Runner, StringFunctionsCountFromOne) {
    // Ranges that run past the end are cut and are no error: from "hello", StrSub with start 3 and
    // length 99 gives "llo", and start 9 gives an empty text. A length of -1 takes the rest. In
    // the case-folding row the letters arrive as UTF-8 and come out as one ANSI byte each, E9 and
    // C9.
    const Case cases[] = {
        {"StrLen", "Message(\"n\", StrCat(StrLen(\"\"), \" \", StrLen(\"hello\"), \" \", StrLen(-123)))", {}, "n: 0 5 4\n"},
        {"StrSub", "Message(\"s\", StrCat(\"[\", StrSub(\"hello\", 2, 3), \"|\", StrSub(\"hello\", 4, -1), \"|\", StrSub(\"hello\", 3, 99), \"|\","
                   " StrSub(\"hello\", 9, 2), \"|\", StrSub(\"hello\", 1, 0), \"|\", StrSub(\"hello\", 5, 1), \"]\"))",
         {}, "s: [ell|lo|llo|||o]\n"},
        {"StrSub takes a number as a text", "Message(\"s\", StrSub(12345, \"2\", 2))", {}, "s: 23\n"},
        {"StrLower and StrUpper", "Message(\"s\", StrCat(StrLower(\"MiXeD 1\"), \" \", StrUpper(\"MiXeD 1\")))", {}, "s: mixed 1 MIXED 1\n"},
        {"StrLower and StrUpper fold the code page's letters", "Message(\"s\", StrCat(StrLower(\"\xC3\x89\"), StrUpper(\"\xC3\xA9\")))", {},
         "s: \xE9\xC9\n"},
        {"StrIndex forward and backward from the ends",
         "Message(\"i\", StrCat(StrIndex(\"a\\b\\c\", \"\\\", 0, @FWDSCAN), StrIndex(\"a\\b\\c\", \"\\\", 0, @BACKSCAN)))", {}, "i: 24\n"},
        {"StrIndex from a start", "Message(\"i\", StrCat(StrIndex(\"abcabc\", \"bc\", 3, @FWDSCAN), StrIndex(\"abcabc\", \"bc\", 4, @BACKSCAN),"
                                  " StrIndex(\"abcabc\", \"bc\", 5, @BACKSCAN), StrIndex(\"abcabc\", \"abc\", 1, @FWDSCAN)))", {}, "i: 5251\n"},
        {"StrIndex not found", "Message(\"i\", StrCat(StrIndex(\"abc\", \"x\", 0, @FWDSCAN), StrIndex(\"abc\", \"\", 0, @FWDSCAN),"
                               " StrIndex(\"abc\", \"abcd\", 0, @FWDSCAN), StrIndex(\"abc\", \"c\", 9, @FWDSCAN), StrIndex(\"abc\", \"a\", 2, @FWDSCAN)))",
         {}, "i: 00000\n"},
        {"StrIndex backward from beyond the end", "Message(\"i\", StrIndex(\"abc\", \"c\", 9, @BACKSCAN))", {}, "i: 3\n"},
        {"StrIndex is case-sensitive", "Message(\"i\", StrIndex(\"ABC\", \"b\", 0, @FWDSCAN))", {}, "i: 0\n"},
    };
    for (const Case &c : cases) {
        Outcome o = RunText(c.source, c.args);
        EXPECT_EQ(kScriptDone, o.status) << c.what;
        EXPECT_EQ(c.out, o.out) << c.what;
        EXPECT_EQ("", o.err) << c.what;
    }
    // A start of 0 is refused by StrSub although StrIndex accepts it, and -1 is the one negative
    // length StrSub takes. The text "one" is refused where "2" is accepted above, because digits
    // count as their number. The last case obtains its array from KovraWait with a second argument
    // of 1, for which a folder has to be open first.
    const ErrorCase errors[] = {
        {"x = StrSub(\"abc\", 0, 1)", "t.wbt:1: StrSub counts from 1: the start 0 is before the first character\n"},
        {"x = StrSub(\"abc\", 1, -2)", "t.wbt:1: StrSub takes a length of 0 or more, or -1 for the rest, not -2\n"},
        {"x = StrSub(\"abc\", \"one\", 1)", "t.wbt:1: argument 2 of StrSub is a number, not the text \"one\"\n"},
        {"x = StrIndex(\"abc\", \"b\", 0, 5)", "t.wbt:1: StrIndex takes @FWDSCAN or @BACKSCAN as its direction, not 5\n"},
        {"x = StrIndex(\"abc\", \"b\", -1, @FWDSCAN)", "t.wbt:1: StrIndex takes a start of 0 or more, not -1\n"},
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"C:\\\", 0, \"\", \"\")\nr = KovraWait(0, 1)\nx = StrLen(r)",
         "t.wbt:4: argument 1 of StrLen is an array, not a text\n"},
    };
    ExpectErrors(errors, sizeof errors / sizeof *errors, kScriptError);
}

// Stands for an absent file both in a table's after list and in ReadWhole's result, so one
// comparison covers presence and content alike. No file in a table may therefore hold exactly this
// text.
const char kAbsent[] = "<absent>";

// A script together with the disk around it. Only the files named in after are looked at, so a
// case that must leave a file alone has to list it there with its old content.
struct FileCase {
    const char *what;
    // The content "<folder>" makes a folder of that name instead of a file. Entries are made in
    // the order given, so a folder has to come before anything placed inside it.
    std::vector<std::pair<std::string, std::string>> before;  // files under {d}: name, content
    std::string source;                                       // {d}: the directory
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::string>> after;   // content, or kAbsent
    // Last and with a default, so that cases which succeed leave it out. A case that expects an
    // error must name its status, kScriptCallFailed for a numbered failure or kScriptError for a
    // mistake in the script.
    ScriptStatus status = kScriptDone;
};

// Reads with the Windows calls and not through the runner, so that a fault in the script's own
// file functions cannot hide itself. The bytes are not translated, which is why the tables can
// tell "\r\n" from "\n".
std::string ReadWhole(const std::string &path) {
    // Sharing for reading and writing lets the file be opened even while another handle writes to
    // it. OPEN_EXISTING keeps the look from creating the file it asks about. Any failure to open
    // counts as absent, a folder's name included.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kAbsent;
    std::string text;
    char buffer[4096];
    DWORD n;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

// Each case in a directory of its own, filled with its files; afterwards the files it names hold what
// they must, read back by the test itself.
void RunFileCases(const FileCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const FileCase &c = cases[i];
        // A fresh directory for each case keeps files made by one case out of the next, so the
        // tables can reuse names such as a.txt with different contents.
        std::string dir = MakeScratchDirectory();
        for (const auto &file : c.before) {
            if (file.second == "<folder>") MakeDirectory(dir + "\\" + file.first);
            else WriteTextFile(dir + "\\" + file.first, file.second);
        }
        // The directory reaches the script in two ways, written into its text in place of "{d}"
        // and as param1. The expected output and errors get the same replacement below, since the
        // messages name whole paths.
        Outcome o = RunText(WithDirectory(c.source, dir), {dir});
        EXPECT_EQ(c.status, o.status) << c.what;
        EXPECT_EQ(WithDirectory(c.out, dir), o.out) << c.what;
        EXPECT_EQ(WithDirectory(c.err, dir), o.err) << c.what;
        // Read once the run is over, when the script's files must have been closed and written
        // out. This is what the case of a file left open relies on: it expects "kept\r\n" although
        // the script does not call FileClose.
        for (const auto &file : c.after) EXPECT_EQ(file.second, ReadWhole(dir + "\\" + file.first)) << c.what << ": " << file.first;
        RemoveTree(dir);
    }
}

// The numbers separate the causes: 3001 for a source that is no file, 3002 for a target that
// exists while the warning is @TRUE, and 3003 for a refusal by Windows, whose own code follows.
// There 3 is a path not found and 183 something that already exists. In DirMake("{d}\a\b") the
// file named a stops the work at the first step, so the message names {d}\a and not the folder
// asked for.
TEST(Runner, FileFunctionsActOnOneFile) {
    // The value of FileExist is 0 for a folder as well as for nothing at all, so "100" stands for
    // file, none, folder. A target that is an existing folder means a move into it under the old
    // name, with or without the closing backslash. A mask is refused with kScriptError and no
    // number, and the file it would have matched must still be there.
    const FileCase cases[] = {
        {"FileExist: a file, none, a folder", {{"a.txt", "a"}, {"sub", "<folder>"}},
         "Message(\"e\", StrCat(FileExist(\"{d}\\a.txt\"), FileExist(\"{d}\\no.txt\"), FileExist(\"{d}\\sub\")))", "e: 100\n", "", {}},
        {"FileSize", {{"five.txt", "12345"}, {"empty.txt", ""}},
         "Message(\"s\", StrCat(FileSize(\"{d}\\five.txt\"), \" \", FileSize(\"{d}\\empty.txt\")))", "s: 5 0\n", "", {}},
        {"FileMove into a folder named with a backslash, and into an existing folder without one",
         {{"a.csv", "a"}, {"b.csv", "b"}, {"done", "<folder>"}},
         "Message(\"m\", StrCat(FileMove(\"{d}\\a.csv\", \"{d}\\done\\\", @FALSE), FileMove(\"{d}\\b.csv\", \"{d}\\done\", @FALSE)))", "m: 11\n", "",
         {{"a.csv", kAbsent}, {"done\\a.csv", "a"}, {"b.csv", kAbsent}, {"done\\b.csv", "b"}}},
        {"FileMove to a new name; @FALSE replaces the target", {{"a.txt", "new"}, {"b.txt", "old"}},
         "x = FileMove(\"{d}\\a.txt\", \"{d}\\b.txt\", @FALSE)", "", "", {{"a.txt", kAbsent}, {"b.txt", "new"}}},
        {"FileMove with warning @TRUE leaves an existing target alone", {{"a.txt", "new"}, {"b.txt", "old"}},
         "Message(\"before\", 1)\nx = FileMove(\"{d}\\a.txt\", \"{d}\\b.txt\", @TRUE)\nMessage(\"never\", 1)", "before: 1\n",
         "t.wbt:2: 3002: FileMove - {d}\\b.txt already exists\n", {{"a.txt", "new"}, {"b.txt", "old"}}, kScriptCallFailed},
        {"FileMove of a file that does not exist", {},
         "x = FileMove(\"{d}\\no.csv\", \"{d}\\done\\\", @FALSE)", "", "t.wbt:1: 3001: FileMove - the file {d}\\no.csv does not exist\n", {},
         kScriptCallFailed},
        {"FileMove into a folder that does not exist", {{"a.csv", "a"}},
         "x = FileMove(\"{d}\\a.csv\", \"{d}\\none\\\", @FALSE)", "",
         "t.wbt:1: 3003: FileMove - could not move {d}\\a.csv to {d}\\none\\a.csv (system error 3)\n", {{"a.csv", "a"}}, kScriptCallFailed},
        {"FileMove of a folder", {{"sub", "<folder>"}},
         "x = FileMove(\"{d}\\sub\", \"{d}\\other\", @FALSE)", "", "t.wbt:1: 3001: FileMove - the file {d}\\sub does not exist (it is a folder)\n", {},
         kScriptCallFailed},
        {"FileCopy keeps the source; @FALSE replaces", {{"a.txt", "copy me"}, {"b.txt", "old"}},
         "Message(\"c\", StrCat(FileCopy(\"{d}\\a.txt\", \"{d}\\b.txt\", @FALSE), FileCopy(\"{d}\\a.txt\", \"{d}\\c.txt\", @TRUE)))", "c: 11\n", "",
         {{"a.txt", "copy me"}, {"b.txt", "copy me"}, {"c.txt", "copy me"}}},
        {"FileCopy with warning @TRUE onto an existing file", {{"a.txt", "new"}, {"b.txt", "old"}},
         "x = FileCopy(\"{d}\\a.txt\", \"{d}\\b.txt\", @TRUE)", "", "t.wbt:1: 3002: FileCopy - {d}\\b.txt already exists\n",
         {{"b.txt", "old"}}, kScriptCallFailed},
        {"FileDelete", {{"a.txt", "a"}}, "Message(\"d\", FileDelete(\"{d}\\a.txt\"))", "d: 1\n", "", {{"a.txt", kAbsent}}},
        {"FileDelete of a file that does not exist", {}, "x = FileDelete(\"{d}\\a.txt\")", "",
         "t.wbt:1: 3001: FileDelete - the file {d}\\a.txt does not exist\n", {}, kScriptCallFailed},
        {"DirMake makes the folders above too; an existing folder is fine", {{"old", "<folder>"}},
         "Message(\"d\", StrCat(DirMake(\"{d}\\a\\b\\c\"), DirMake(\"{d}\\old\\\"), FileExist(\"{d}\\a\\b\\c\")))\n"
         "h = FileOpen(\"{d}\\a\\b\\c\\in.txt\", \"WRITE\")\nFileClose(h)", "d: 110\n", "", {{"a\\b\\c\\in.txt", ""}}},
        {"DirMake where a file is in the way", {{"a", "file"}}, "x = DirMake(\"{d}\\a\\b\")", "",
         "t.wbt:1: 3003: DirMake - could not make the folder {d}\\a (system error 183)\n", {}, kScriptCallFailed},
        {"masks are not expanded", {{"a.csv", "a"}}, "x = FileDelete(\"{d}\\*.csv\")", "",
         "t.wbt:1: FileDelete takes one file; this runner does not expand * and ?: {d}\\*.csv\n", {{"a.csv", "a"}}, kScriptError},
    };
    RunFileCases(cases, sizeof cases / sizeof *cases);
}

// FileWrite ends its line with CR LF and writes a number as its text, so "one" and 2 leave
// "one\r\n2\r\n". The reading loop prints "*EOF*" as well, because its condition is looked at
// again only after the Message. FileClose gives 0 on success, unlike FileMove, FileCopy and
// FileDelete, which give 1.
TEST(Runner, FileOpenWritesAndReadsLines) {
    // In the READ case "a\nb\r\n\r\nlast" yields a, b, an empty line and last; an empty line is
    // therefore not the end, and reading on after the end gives *EOF* again. An unknown mode must
    // be refused before the file is made, which the absent log.txt checks. The last case expects 1
    // as the handle of the first file opened in a run.
    const FileCase cases[] = {
        {"WRITE, then READ to *EOF*", {},
         "h = FileOpen(\"{d}\\log.txt\", \"WRITE\")\nFileWrite(h, \"one\")\nx = FileWrite(h, 2)\nFileClose(h)\n"
         "h = FileOpen(\"{d}\\log.txt\", \"read\")\nline = \"\"\nWhile line != \"*EOF*\"\n line = FileRead(h)\n Message(\"r\", line)\nEndWhile\n"
         "Message(\"closed\", FileClose(h))",
         "r: one\nr: 2\nr: *EOF*\nclosed: 0\n", "", {{"log.txt", "one\r\n2\r\n"}}},
        {"APPEND adds to the end; WRITE starts again", {{"a.txt", "old\r\n"}, {"b.txt", "old\r\n"}},
         "h = FileOpen(\"{d}\\a.txt\", \"APPEND\")\nFileWrite(h, \"new\")\nFileClose(h)\n"
         "h = FileOpen(\"{d}\\b.txt\", \"WRITE\")\nFileWrite(h, \"new\")\nFileClose(h)\n"
         "h = FileOpen(\"{d}\\c.txt\", \"APPEND\")\nFileWrite(h, \"made\")\nFileClose(h)",
         "", "", {{"a.txt", "old\r\nnew\r\n"}, {"b.txt", "new\r\n"}, {"c.txt", "made\r\n"}}},
        {"READ: LF and CR LF line ends, empty lines, a last line without its end", {{"in.txt", "a\nb\r\n\r\nlast"}},
         "h = FileOpen(\"{d}\\in.txt\", \"READ\")\nMessage(\"r\", StrCat(FileRead(h), \"|\", FileRead(h), \"|\", FileRead(h), \"|\", FileRead(h), \"|\", FileRead(h), \"|\", FileRead(h)))",
         "r: a|b||last|*EOF*|*EOF*\n", "", {}},
        {"READ of an empty file", {{"in.txt", ""}}, "h = FileOpen(\"{d}\\in.txt\", \"READ\")\nMessage(\"r\", FileRead(h))", "r: *EOF*\n", "", {}},
        {"two files at once have handles of their own", {},
         "a = FileOpen(\"{d}\\a.txt\", \"WRITE\")\nb = FileOpen(\"{d}\\b.txt\", \"WRITE\")\nFileWrite(b, \"to b\")\nFileWrite(a, \"to a\")\n"
         "Message(\"differ\", a != b)",
         "differ: 1\n", "", {{"a.txt", "to a\r\n"}, {"b.txt", "to b\r\n"}}},
        {"a file left open is closed when the script ends", {},
         "h = FileOpen(\"{d}\\log.txt\", \"WRITE\")\nFileWrite(h, \"kept\")", "", "", {{"log.txt", "kept\r\n"}}},
        {"READ of a file that does not exist", {}, "h = FileOpen(\"{d}\\no.txt\", \"READ\")", "",
         "t.wbt:1: 3001: FileOpen - the file {d}\\no.txt does not exist\n", {}, kScriptCallFailed},
        {"WRITE into a folder that does not exist", {}, "h = FileOpen(\"{d}\\no\\log.txt\", \"WRITE\")", "",
         "t.wbt:1: 3003: FileOpen - could not open {d}\\no\\log.txt for WRITE (system error 3)\n", {}, kScriptCallFailed},
        {"a mode that FileOpen does not know", {}, "h = FileOpen(\"{d}\\log.txt\", \"WRTE\")", "",
         "t.wbt:1: FileOpen opens for \"READ\", \"WRITE\" or \"APPEND\", not \"WRTE\"\n", {{"log.txt", kAbsent}}, kScriptError},
        {"FileWrite to a file opened for reading", {{"in.txt", "a"}}, "h = FileOpen(\"{d}\\in.txt\", \"READ\")\nFileWrite(h, \"x\")", "",
         "t.wbt:2: FileWrite: the file {d}\\in.txt was opened for READ\n", {{"in.txt", "a"}}, kScriptError},
        {"FileRead of a file opened for writing", {}, "h = FileOpen(\"{d}\\out.txt\", \"WRITE\")\nx = FileRead(h)", "",
         "t.wbt:2: FileRead: the file {d}\\out.txt was opened for WRITE or APPEND\n", {}, kScriptError},
        {"a handle that FileOpen did not give", {}, "h = FileOpen(\"{d}\\out.txt\", \"WRITE\")\nFileClose(h)\nFileClose(h)", "",
         "t.wbt:3: FileClose: 1 is not the handle of an open file\n", {}, kScriptError},
    };
    RunFileCases(cases, sizeof cases / sizeof *cases);
}

// A file another program holds open without sharing: FileExist gives 2, FileMove fails with the system's
// sharing violation (32).
TEST(Runner, AFileHeldOpenByAnotherProgram) {
    std::string dir = MakeScratchDirectory();
    std::string path = dir + "\\busy.csv";
    ASSERT_TRUE(WriteTextFile(path, "busy"));
    // A share mode of 0 makes Windows refuse other opens of the file for as long as this handle
    // lives. The handle belongs to the test's own process, which makes no difference to the
    // sharing rules, so no second program is needed.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Outcome o = RunText("Message(\"e\", FileExist(param1))\nx = FileMove(param1, StrCat(param1, \".moved\"), @FALSE)", {path});
    // Closed before the checks and the clean-up: while the handle is open, the file could not be
    // deleted and RemoveTree would leave the directory behind.
    CloseHandle(held);
    EXPECT_EQ("e: 2\n", o.out);
    EXPECT_EQ("t.wbt:2: 3003: FileMove - could not move " + path + " to " + path + ".moved (system error 32)\n", o.err);
    RemoveTree(dir);
}

// ErrorMode(@OFF) lets a script go on after a numbered failure, of the runner or of the extender: the call
// gives 0 and LastError its number, once. @NOTIFY also shows it; @CANCEL, the default, stops the script.
TEST(Runner, ErrorModeDecidesWhetherAFailedCallStopsTheScript) {
    // ErrorMode gives back the mode that was in force before: the first case prints 3, the value
    // for the default @CANCEL, and the fourth prints 0, the value for @OFF. Reading LastError
    // clears it, so the second call in the same line gives 0. Under @OFF nothing is written to the
    // error stream, while @NOTIFY writes the message and still ends with kScriptDone. A wrong
    // argument such as a start of 0 has no number and stops the script in either case.
    const FileCase cases[] = {
        {"@OFF: the call gives 0, LastError the number and then 0", {},
         "before = ErrorMode(@OFF)\nmoved = FileMove(\"{d}\\no.csv\", \"{d}\\done\\\", @FALSE)\n"
         "Message(\"off\", StrCat(before, \" \", moved, \" \", LastError(), \" \", LastError()))",
         "off: 3 0 3001 0\n", "", {}},
        {"@OFF: extender errors too", {},
         "AddExtender(\"Kovra34i.dll\")\nErrorMode(@OFF)\nx = KovraWait(0)\nMessage(\"e\", StrCat(\"[\", x, \"] \", LastError()))\n"
         "KovraOpen(\"{d}\\none\", 0, \"\", \"\")\nMessage(\"e\", LastError())",
         "e: [0] 1006\ne: 1005\n", "", {}},
        {"@NOTIFY: shown, and the script goes on", {},
         "ErrorMode(@NOTIFY)\nx = FileDelete(\"{d}\\no.txt\")\nMessage(\"went on\", StrCat(x, \" \", LastError()))",
         "went on: 0 3001\n", "t.wbt:2: 3001: FileDelete - the file {d}\\no.txt does not exist\n", {}},
        {"@CANCEL again stops the script", {},
         "ErrorMode(@OFF)\nx = FileDelete(\"{d}\\no.txt\")\nMessage(\"mode\", ErrorMode(@CANCEL))\nx = FileDelete(\"{d}\\no.txt\")\nMessage(\"never\", 1)",
         "mode: 0\n", "t.wbt:4: 3001: FileDelete - the file {d}\\no.txt does not exist\n", {}, kScriptCallFailed},
        {"errors in the script itself stop it under @OFF too", {},
         "ErrorMode(@OFF)\nx = StrSub(\"a\", 0, 1)\nMessage(\"never\", 1)", "", "t.wbt:2: StrSub counts from 1: the start 0 is before the first character\n", {},
         kScriptError},
        {"a mode ErrorMode does not know", {}, "ErrorMode(1)", "", "t.wbt:1: ErrorMode takes @CANCEL, @NOTIFY or @OFF, not 1\n", {}, kScriptError},
    };
    RunFileCases(cases, sizeof cases / sizeof *cases);
}

TEST(Runner, TimeDelayWaitsWholeSeconds) {
    // GetTickCount wraps to 0 after about 49.7 days. The difference of two unsigned readings still
    // comes out right across the wrap, as long as the span itself is shorter than that.
    DWORD start = GetTickCount();
    Outcome o = RunText("Message(\"d\", StrCat(TimeDelay(0), TimeDelay(1)))");
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ("d: 11\n", o.out);
    // Less than the 1000 ms asked for, because GetTickCount moves in steps of roughly 10 to 16 ms
    // and the difference can come out short by a step.
    EXPECT_GE(elapsed, 950u);
    EXPECT_LT(elapsed, 10000u) << "generous: the machines are shared";
    const ErrorCase errors[] = {{"TimeDelay(-1)", "t.wbt:1: TimeDelay takes the seconds to wait, 0 or more, not -1\n"}};
    ExpectErrors(errors, 1, kScriptError);
}

// The extender through the table: functions in any case with their argument counts, constants, results.
TEST(Runner, CallsTheExtendersFunctionsThroughItsTable) {
    std::string dir = MakeScratchDirectory();
    // The constants are the indexes of the array that KovraWait gives when its second argument is
    // @TRUE: 0 for the path and 1 to 4 for the rest. With no change waiting, the path is empty and
    // the others are 0, hence "[] 0000". KovraVersion without an argument gives 10100, and with 2
    // or the text "2" gives 5, so digits in a text serve as a number, just as 123 serves as a text
    // in the last KovraOpen. That folder is still open when the script ends.
    Outcome o = RunText("AddExtender(\"Kovra34i.dll\")\n"
                    "Message(\"version\", StrCat(KovraVersion(), \" \", kovraversion(1), \" \", KOVRAVERSION(2)))\n"
                    "Message(\"constants\", StrCat(@KovraPath, @kovranew, @KovraSize, @KovraCreate, @KovraModify))\n"
                    "Message(\"open\", KovraOpen(param1, 0, \"\", \"\"))\n"
                    "Message(\"empty\", StrCat(\"[\", KovraWait(0), \"]\"))\n"
                    "r = KovraWait(0, @TRUE)\n"
                    "Message(\"array\", StrCat(\"[\", r[@KovraPath], \"] \", r[1], r[2], r[3], r[4]))\n"
                    "Message(\"close\", KovraClose())\n"
                    "Message(\"decimal text as a number\", KovraVersion(\"2\"))\n"
                    "Message(\"number as a text\", KovraOpen(param1, 0, 123, \"\"))\n",
                    {dir});
    EXPECT_EQ(kScriptDone, o.status);
    EXPECT_EQ("version: 10100 4 5\nconstants: 01234\nopen: 1\nempty: []\narray: [] 0000\nclose: 1\n"
              "decimal text as a number: 5\nnumber as a text: 1\n", o.out);
    EXPECT_EQ("", o.err) << "no error, and the extender left nothing behind";
    RemoveTree(dir);
}

// A KovraWait with a time-out, waited in slices for Ctrl+C, still returns the change written meanwhile and
// still lasts its whole time-out when nothing comes.
TEST(Runner, KovraWaitWithATimeOutReturnsTheChangeOrWaitsItsTimeOut) {
    std::string dir = MakeScratchDirectory();
    DWORD start = GetTickCount();
    // Nothing is written to the folder during this run, so KovraWait must end by its time-out and
    // give an empty text, not an error.
    Outcome quiet = RunText("AddExtender(\"Kovra34i.dll\")\nKovraOpen(param1, 0, \"\", \"\")\nMessage(\"w\", StrCat(\"[\", KovraWait(700), \"]\"))", {dir});
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ("w: []\n", quiet.out);
    EXPECT_EQ("", quiet.err);
    // 50 ms under the time-out, for the coarse steps of the tick count. A wait cut into slices
    // that gave up after the first one would fall well below this.
    EXPECT_GE(elapsed, 650u);
    // The file is made after KovraOpen and before KovraWait, so the change has to be kept until it
    // is asked for. One script does both in order, which spares the test a second thread. The
    // 10000 ms are only a limit: the wait returns as soon as the change is there.
    Outcome change = RunText("AddExtender(\"Kovra34i.dll\")\nKovraOpen(param1, 0, \"\", \"\")\nh = FileOpen(StrCat(param1, \"\\new.txt\"), \"WRITE\")\n"
                             "FileClose(h)\nMessage(\"w\", KovraWait(10000))", {dir});
    EXPECT_EQ("w: " + dir + "\\new.txt\n", change.out);
    EXPECT_EQ("", change.err);
    RemoveTree(dir);
}

// The extender's messages stop the script after its name and line, as the other errors do.
TEST(Runner, ExtenderErrorsNameTheScriptAndLine) {
    std::string tenOpens = "AddExtender(\"Kovra34i.dll\")\ni = 0\nWhile i < 11\n KovraOpen(\"C:\\\", 0, \"\", \"\")\n i = i + 1\nEndWhile";
    // The text after the line number is the extender's own and is compared as it stands, with its
    // double full stop after "exist" and the name xKovraVersion. Changing the extender's wording
    // means changing it here.
    const ErrorCase cases[] = {
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"Z:\\no\\such\\folder\", 0, \"\", \"\")\nMessage(\"never\", 1)",
         "t.wbt:2: 1005: Directory does not exist.. Z:\\no\\such\\folder\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraWait(0)", "t.wbt:2: 1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraVersion(7)", "t.wbt:2: 1003: Invalid parameter for xKovraVersion\n"},
        {tenOpens, "t.wbt:4: 1004: KovraOpen - Too many directories. Maximum is 10\n"},
    };
    // The status differs from that of the runner's own complaints about an extender call, because
    // here the call was made and failed with a number. Such a failure is what ErrorMode can let a
    // script pass over.
    ExpectErrors(cases, sizeof cases / sizeof *cases, kScriptCallFailed);
}

TEST(Runner, ExtenderCallsAreCheckedAgainstTheTableAsTheyRun) {
    const ErrorCase cases[] = {
        {"AddExtender(\"Kovra34i.dll\")\nAddExtender(\"Kovra34i.dll\")", "t.wbt:2: an extender is already loaded; this runner loads one\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraWait(\"soon\")", "t.wbt:2: argument 1 of KovraWait is a number, not the text \"soon\"\n"},
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"C:\\\", 0, \"\", \"\")\nr = KovraWait(0, 1)\nx = KovraVersion(r)",
         "t.wbt:4: argument 1 of KovraVersion is an array; it takes a number or a text\n"},
        {"If 0 Then\n AddExtender(\"Kovra34i.dll\")\nEndIf\nx = KovraVersion()",
         "t.wbt:4: unknown function KovraVersion (AddExtender loads the extender's functions)\n"},
    };
    ExpectErrors(cases, sizeof cases / sizeof *cases, kScriptError);
}

}  // namespace
