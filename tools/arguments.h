// kovrahost's command line, read as the system has it (UTF-16) and converted to the ANSI code page strictly:
// a name with no exact ANSI form is never turned into a look-alike (Ω into O, fullwidth letters into plain
// ones), which would name another file. Used by main and the commands that take paths.
#pragma once

#include <string>
#include <vector>

struct CommandArgument {
    std::wstring wide;  // as the system has it
    std::string shown;  // as the user gave it, in UTF-8: for messages and the paths a watch shows
    std::string ansi;   // in the ANSI code page: exact when `exact`, else with '?' for what has no form
    bool exact;
};

// The arguments after the program's name.
std::vector<CommandArgument> ReadCommandArguments();

// The ANSI form of a text when it has an exact one (it converts back to the same text); false otherwise.
bool ExactAnsi(const std::wstring &wide, std::string *ansi);

// The ANSI form of an existing path: its own when exact, else its short 8.3 form (GetShortPathNameW), which
// holds only ANSI characters. False when neither exists.
bool AnsiPath(const std::wstring &path, std::string *ansi);

// A text as UTF-16, from UTF-8 (or, when it is not UTF-8, from the ANSI code page).
std::wstring WidenUtf8(const std::string &text);
