// The script runner of `kovrahost run`, in process: each statement and operator of the language, the
// extender's functions and constants through the table, and the errors, each naming its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "script.h"

namespace {

struct Outcome {
    ScriptStatus status;
    std::string out;  // every line followed by "\n"
    std::string err;
};

// Parses and runs a script the way `kovrahost run` does, with "t.wbt" as its name.
Outcome RunText(const std::string &source, const std::vector<std::string> &args = {}) {
    Outcome o{kScriptDone, "", ""};
    std::vector<Stmt> script;
    ScriptError error;
    if (!ParseScript(source, &script, &error)) {
        o.status = kScriptError;
        o.err = "t.wbt:" + std::to_string(error.line) + ": " + error.message + "\n";
        return o;
    }
    ScriptOutput output{[&](const std::string &line) { o.out += line + "\n"; },
                        [&](const std::string &line) { o.err += line + "\n"; }};
    o.status = RunScript(script, "t.wbt", args, output);
    return o;
}

struct Case {
    const char *what;
    std::string source;
    std::vector<std::string> args;
    std::string out;
};

TEST(Runner, EachConstructDoesWhatItSays) {
    const Case cases[] = {
        {"comments, blank lines, assignment, Message", "; a comment\n\nx = 5 ; after a statement\nMessage(\"x\", x)\n", {}, "x: 5\n"},
        {"strings as they stand: backslash, two quotes for one, ';' inside",
         "Message(\"path\", \"C:\\temp\\\"\"q\"\"; not a comment\")", {}, "path: C:\\temp\\\"q\"; not a comment\n"},
        {"StrCat joins texts and integers", "Message(\"t\", StrCat(\"a\", 1, \"b\", -2))", {}, "t: a1b-2\n"},
        {"+ and - from left to right, unary minus", "Message(\"n\", 10 - 3 - 2 + -1)", {}, "n: 4\n"},
        {"integer comparisons", "Message(\"c\", StrCat(1 == 1, 1 != 1, 1 < 2, 2 > 1, 2 <= 2, 3 >= 4))", {}, "c: 101110\n"},
        {"text comparisons", "Message(\"c\", StrCat(\"a\" == \"a\", \"a\" != \"A\", \"abc\" < \"abd\", \"b\" > \"abc\"))", {}, "c: 1111\n"},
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
    };
    for (const Case &c : cases) {
        Outcome o = RunText(c.source, c.args);
        EXPECT_EQ(kScriptDone, o.status) << c.what;
        EXPECT_EQ(c.out, o.out) << c.what;
        EXPECT_EQ("", o.err) << c.what;
    }
}

struct ErrorCase {
    std::string source;
    std::string err;       // the whole of standard error
    std::string out = "";  // what ran before the error printed
};

TEST(Runner, AnythingOutsideTheLanguageIsAnErrorNamingTheLine) {
    const ErrorCase cases[] = {
        // Found before anything runs: nothing is printed.
        {"Message(\"a\", 1)\nx = 2 * 3", "t.wbt:2: the character '*' is not part of the language\n"},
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
        {"x = StrCat(1, 2", "t.wbt:1: expected ',' or ')' in the arguments, found the end of the line\n"},
        {"x[1] = 2", "t.wbt:1: an array element cannot be assigned; only whole variables can\n"},
        {"x + 1", "t.wbt:1: a line must be an assignment (name = value), a call, If, Else, EndIf, While, EndWhile or Exit\n"},
        {"Then", "t.wbt:1: 'Then' cannot begin a line\n"},
        {"Exit now", "t.wbt:1: expected the end of the line after Exit, found 'now'\n"},
        // Found while running: what ran before stays printed.
        {"Message(\"a\", 1)\nMessage(\"b\", y)", "t.wbt:2: the variable y has no value\n", "a: 1\n"},
        {"x = param2", "t.wbt:1: param2 has no value: the script was given 1 arguments\n"},
        {"x = \"a\" + 1", "t.wbt:1: '+' works on two numbers, not a text and a number (StrCat joins texts)\n"},
        {"x = 2147483647 + 1", "t.wbt:1: the result of '+' does not fit in 32 bits\n"},
        {"If \"1\" == 1 Then\nEndIf", "t.wbt:1: '==' compares two numbers or two texts, not a text and a number\n"},
        {"If \"yes\" Then\nEndIf", "t.wbt:1: the condition is a text, not a number; compare it with == or !=\n"},
        {"x = 1\ny = x[0]", "t.wbt:2: x is a number, not an array\n"},
        {"x = StrCat()", "t.wbt:1: StrCat takes at least 1 argument, not 0\n"},
        {"Message(\"only\")", "t.wbt:1: Message takes 2 arguments, not 1\n"},
        {"x = Message(\"a\", \"b\")", "t.wbt:1: Message gives no value; call it on a line of its own\n"},
        {"KovraOpen(\"C:\\\", 0, \"\", \"\")", "t.wbt:1: unknown function KovraOpen (AddExtender loads the extender's functions)\n"},
        {"x = @KovraPath", "t.wbt:1: unknown constant @kovrapath (AddExtender loads the extender's constants)\n"},
        {"AddExtender(\"NoSuchExtender.dll\")", "t.wbt:1: NoSuchExtender.dll could not be loaded as an extender\n"},
    };
    for (const ErrorCase &c : cases) {
        Outcome o = RunText(c.source, {"one"});
        EXPECT_EQ(kScriptError, o.status) << c.source;
        EXPECT_EQ(c.err, o.err) << c.source;
        EXPECT_EQ(c.out, o.out) << c.source;
    }
}

// The extender through the table: functions in any case with their argument counts, constants, results.
TEST(Runner, CallsTheExtendersFunctionsThroughItsTable) {
    std::string dir = MakeScratchDirectory();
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

TEST(Runner, ExtenderErrorsStopTheScriptWithTheExtendersMessage) {
    const ErrorCase cases[] = {
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"Z:\\no\\such\\folder\", 0, \"\", \"\")\nMessage(\"never\", 1)",
         "1005: Directory does not exist.. Z:\\no\\such\\folder\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraWait(0)", "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraVersion(7)", "1003: Invalid parameter for xKovraVersion\n"},
    };
    for (const ErrorCase &c : cases) {
        Outcome o = RunText(c.source);
        EXPECT_EQ(kScriptExtenderError, o.status) << c.source;
        EXPECT_EQ(c.err, o.err) << c.source;
        EXPECT_EQ("", o.out) << c.source;
    }
}

TEST(Runner, ExtenderCallsAreCheckedAgainstTheTable) {
    const ErrorCase cases[] = {
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"C:\\\")", "t.wbt:2: KovraOpen takes 4 arguments, not 1\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraWait()", "t.wbt:2: KovraWait takes 1 to 2 arguments, not 0\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraNoSuch()", "t.wbt:2: unknown function KovraNoSuch\n"},
        {"AddExtender(\"Kovra34i.dll\")\nAddExtender(\"Kovra34i.dll\")", "t.wbt:2: an extender is already loaded; this runner loads one\n"},
        {"AddExtender(\"Kovra34i.dll\")\nx = KovraWait(\"soon\")", "t.wbt:2: argument 1 of KovraWait is a number, not the text \"soon\"\n"},
        {"AddExtender(\"Kovra34i.dll\")\nKovraOpen(\"C:\\\", 0, \"\", \"\")\nr = KovraWait(0, 1)\nx = KovraVersion(r)",
         "t.wbt:4: argument 1 of KovraVersion is an array; it takes a number or a text\n"},
    };
    for (const ErrorCase &c : cases) {
        Outcome o = RunText(c.source);
        EXPECT_EQ(kScriptError, o.status) << c.source;
        EXPECT_EQ(c.err, o.err) << c.source;
    }
}

}  // namespace
