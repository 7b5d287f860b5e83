// kovrahost watch: monitors up to ten directories in one instance and writes each change as it comes, after the
// conventions of inotifywait and fswatch: short and long options, paths shown as they were given.
#include <windows.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "change.h"
#include "commands.h"
#include "interrupt.h"
#include "session.h"
#include "streams.h"

namespace {

// KovraWait dispatches a posted message and waits on, so no message can end the wait: the loop waits in
// slices this long and looks at Ctrl+C and at a closed output between them.
const int kWaitSliceMs = 200;
// How often the loop looks whether each watched folder is still there, to say when one is gone or back.
const DWORD kPresenceCheckMs = 1000;
const long kLargestNumber = 0x7FFFFFFF;
const char kTryHelp[] = "Try 'kovrahost watch --help' for more information.\n";

enum OnlyKind { kOnlyAll, kOnlyNew, kOnlyModified };
enum PathForm { kPathsGiven, kPathsWindows };

struct WatchOptions {
    std::vector<size_t> directories;  // the positions of the directory arguments
    int subdirs = 0;
    std::string include;  // the masks of every --include, joined by '|'
    std::string exclude;
    long timeoutMs = -1;  // -1: no limit
    long count = -1;      // -1: no limit
    ChangeFormat format = kFormatText;
    OnlyKind only = kOnlyAll;
    PathForm paths = kPathsGiven;
    std::string timePattern;  // empty: the extender's own time texts
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// One watched directory: the name the user gave, what KovraOpen gets, and the full path below which the
// extender reports its files.
struct WatchedDirectory {
    std::string given;   // UTF-8, as the user gave it
    std::string opened;  // ANSI: a Linux path in its Wine form (Z:\...), any other as given; a name with no
                         // exact ANSI form by its short 8.3 alias
    std::string root;    // the resolved full path, ending with a backslash
    bool linuxForm;      // its changes are shown below the given name, with '/'
    bool present;        // whether the folder was there at the last look
};

enum OptionId {
    kOptSubdirs, kOptInclude, kOptExclude, kOptCount, kOptTimeout, kOptFormat, kOptNull, kOptOnly, kOptPaths,
    kOptTimeFormat, kOptQuiet, kOptHelp, kOptVersion
};

struct OptionInfo {
    OptionId id;
    const char *longName;   // without "--"; null when there is only the short form
    char shortName;         // 0 when there is only the long form
    const char *valueName;  // null for an option without a value
    const char *help;
};

const OptionInfo kOptions[] = {
    {kOptSubdirs, "subdirs", 'r', nullptr, "watch every subdirectory too"},
    {kOptInclude, "include", 'i', "MASKS", "report only files that match MASKS (patterns split by |); each adds"},
    {kOptExclude, "exclude", 'e', "MASKS", "never report files that match MASKS; each adds"},
    {kOptCount, "count", 'n', "N", "end after N changes (exit code 0)"},
    {kOptTimeout, "timeout", 't', "MS", "end after MS milliseconds without a change (exit code 3); -1: never"},
    {kOptFormat, "format", 0, "FORMAT", "text (the default), tsv, json, or null: each path followed by a NUL"},
    {kOptNull, nullptr, '0', nullptr, "the same as --format null"},
    {kOptOnly, "only", 0, "KIND", "report only changes of one kind: new or modified"},
    {kOptPaths, "paths", 0, "FORM", "given (the default: below each DIR as it was written) or windows"},
    {kOptTimeFormat, "time-format", 0, "PATTERN", "times of text and tsv: %Y %y %m %d %H %M %S %F %T %%"},
    {kOptQuiet, "quiet", 'q', nullptr, "no line on standard error when the watch starts"},
    {kOptHelp, "help", 'h', nullptr, "show this help and exit"},
    {kOptVersion, "version", 0, nullptr, "show the versions of kovrahost and of the extender and exit"},
};

// "  -i, --include=MASKS", padded, and the option's help.
std::string HelpLine(const OptionInfo &option) {
    std::string left = "  ";
    left += option.shortName ? std::string("-") + option.shortName : std::string("  ");
    if (option.longName) left += std::string(option.shortName ? ", --" : "  --") + option.longName;
    if (option.valueName) left += std::string(option.longName ? "=" : " ") + option.valueName;
    const size_t helpColumn = 29;
    left += left.size() < helpColumn ? std::string(helpColumn - left.size(), ' ') : std::string(" ");
    return left + option.help + "\n";
}

std::string WatchHelp() {
    std::string help =
        "usage: kovrahost watch [OPTION ...] DIR [DIR ...]\n"
        "Watches up to ten directories and writes a line for each file created or written in them.\n\n";
    for (const OptionInfo &option : kOptions) help += HelpLine(option);
    help +=
        "\nOptions and directories come in any order; -- ends the options. A value is the next argument, or\n"
        "follows '=' (--count=5) or a short option (-n5); short options combine (-rq). A text line is: kind\n"
        "(new or modified), size, created, modified, path; in text and tsv a path's tab, newline, carriage\n"
        "return and backslash are written as C writes them: \\t \\n \\r \\\\. Paths below a Linux DIR are shown\n"
        "as Linux paths when kovrahost runs from scripts/run.sh; --paths windows shows every path in its\n"
        "Windows form. A DIR whose name the ANSI code page cannot hold is opened by its short 8.3 alias.\n\n"
        "Exit codes: 0 after --count changes, or when standard output is closed; 1 an error of the extender,\n"
        "on standard error as 'watch: DIR: message' with DIR as given; 2 wrong arguments; 3 --timeout passed\n"
        "without a change before --count was reached; 130 Ctrl+C. A watched folder that is gone, and back,\n"
        "is said on standard error. Every way out but a Ctrl+C during KovraOpen closes the directories first.\n";
    return help;
}

const OptionInfo *FindLongOption(const std::string &name) {
    for (const OptionInfo &option : kOptions)
        if (option.longName && name == option.longName) return &option;
    return nullptr;
}

const OptionInfo *FindShortOption(char name) {
    for (const OptionInfo &option : kOptions)
        if (option.shortName == name) return &option;
    return nullptr;
}

bool BadValue(const std::string &written, const char *value, const char *wanted, std::string *error) {
    *error = "option " + written + ": '" + value + "' is not " + wanted;
    return false;
}

// A decimal integer in [low, high], the whole text.
bool ParseNumber(const std::string &written, const char *value, long low, long high, long *number,
                 std::string *error) {
    char *end;
    long long v = strtoll(value, &end, 10);  // wider than the range: an overflow saturates outside it
    if (!*value || *end || isspace((unsigned char)*value) || v < low || v > high) {
        std::string wanted = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return BadValue(written, value, wanted.c_str(), error);
    }
    *number = (long)v;
    return true;
}

void AddMasks(std::string *masks, const char *more) {
    if (!*more) return;
    if (!masks->empty()) *masks += "|";
    *masks += more;
}

// Applies one option; `written` is the option as the user wrote it, for the message, and value is null for
// an option without one.
bool ApplyOption(const OptionInfo &option, const std::string &written, const char *value, WatchOptions *o,
                 std::string *error) {
    std::string bad;
    switch (option.id) {
    case kOptSubdirs: o->subdirs = 1; return true;
    case kOptInclude: AddMasks(&o->include, value); return true;
    case kOptExclude: AddMasks(&o->exclude, value); return true;
    case kOptCount: return ParseNumber(written, value, 1, kLargestNumber, &o->count, error);
    case kOptTimeout: return ParseNumber(written, value, -1, kLargestNumber, &o->timeoutMs, error);
    case kOptFormat:
        return ParseChangeFormat(value, &o->format) || BadValue(written, value, "one of text, tsv, json, null", error);
    case kOptNull: o->format = kFormatNull; return true;
    case kOptOnly:
        if (strcmp(value, "new") == 0) o->only = kOnlyNew;
        else if (strcmp(value, "modified") == 0) o->only = kOnlyModified;
        else return BadValue(written, value, "one of new, modified", error);
        return true;
    case kOptPaths:
        if (strcmp(value, "given") == 0) o->paths = kPathsGiven;
        else if (strcmp(value, "windows") == 0) o->paths = kPathsWindows;
        else return BadValue(written, value, "one of given, windows", error);
        return true;
    case kOptTimeFormat:
        if (!CheckTimePattern(value, &bad)) {
            *error = "option " + written + ": '" + bad + "' is not one of " + kTimeConversions;
            return false;
        }
        o->timePattern = value;
        return true;
    case kOptQuiet: o->quiet = true; return true;
    case kOptHelp: o->help = true; return true;
    case kOptVersion: o->version = true; return true;
    }
    return false;
}

// "--name", "--name=value" or "--name value", at argv[*i]; advances *i past a value taken from the next argument.
bool ParseLongOption(int argc, char **argv, int *i, WatchOptions *o, std::string *error) {
    std::string arg = argv[*i];
    size_t equals = arg.find('=');
    std::string written = arg.substr(0, equals);
    const OptionInfo *option = FindLongOption(written.substr(2));
    if (!option) {
        *error = "unknown option " + written;
        return false;
    }
    std::string value;
    if (equals != std::string::npos) {
        if (!option->valueName) {
            *error = "option " + written + " takes no value";
            return false;
        }
        value = arg.substr(equals + 1);
    } else if (option->valueName) {
        if (*i + 1 >= argc) {
            *error = "option " + written + " needs a value";
            return false;
        }
        value = argv[++*i];
    }
    return ApplyOption(*option, written, option->valueName ? value.c_str() : nullptr, o, error);
}

// "-r", "-rq", "-n5" or "-n 5", at argv[*i]; advances *i past a value taken from the next argument.
bool ParseShortOptions(int argc, char **argv, int *i, WatchOptions *o, std::string *error) {
    std::string arg = argv[*i];
    for (size_t k = 1; k < arg.size(); k++) {
        std::string written = std::string("-") + arg[k];
        const OptionInfo *option = FindShortOption(arg[k]);
        if (!option) {
            *error = "unknown option " + written;
            return false;
        }
        if (!option->valueName) {
            if (!ApplyOption(*option, written, nullptr, o, error)) return false;
            continue;
        }
        std::string value;
        if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
        } else if (*i + 1 < argc) {
            value = argv[++*i];
        } else {
            *error = "option " + written + " needs a value";
            return false;
        }
        return ApplyOption(*option, written, value.c_str(), o, error);
    }
    return true;
}

// Fills the options; on a wrong argument sets *error to a short message naming it and returns false.
bool ParseWatchArguments(int argc, char **argv, WatchOptions *o, std::string *error) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        bool ok = true;
        if (optionsEnd || arg[0] != '-' || arg[1] == 0) o->directories.push_back((size_t)i);
        else if (strcmp(arg, "--") == 0) optionsEnd = true;
        else if (arg[1] == '-') ok = ParseLongOption(argc, argv, &i, o, error);
        else ok = ParseShortOptions(argc, argv, &i, o, error);
        if (!ok) return false;
    }
    if (o->directories.empty() && !o->help && !o->version) {
        *error = "no directory given";
        return false;
    }
    return true;
}

// The reason is ANSI text, or UTF-8 when utf8 says so.
int WatchUsageError(const std::string &reason, bool utf8 = false) {
    WriteError("kovrahost watch: " + (utf8 ? reason : AnsiToUtf8(reason)) + "\n" + kTryHelp);
    return kExitUsage;
}

// Options and their values are taken only in their exact ANSI form: a mask with a look-alike would match
// other names.
bool OptionsAreExact(const std::vector<CommandArgument> &args, const WatchOptions &o, std::string *error) {
    for (size_t i = 0; i < args.size(); i++) {
        bool directory = false;
        for (size_t d : o.directories) directory = directory || d == i;
        if (!directory && !args[i].exact) {
            *error = "'" + args[i].shown + "' has characters that the ANSI code page " + std::to_string(GetACP()) +
                     " does not have";
            return false;
        }
    }
    return true;
}

bool IsWindowsForm(const std::string &path) {
    return path.find('\\') != std::string::npos || (path.size() >= 2 && isalpha((unsigned char)path[0]) && path[1] == ':');
}

// From a Linux shell a path without a drive or a backslash is a Linux path: '/' becomes '\', and the Linux
// root is Wine's drive Z:. A name with no exact ANSI form is opened by its short alias. The root is resolved
// as KovraOpen resolves it, in this same process. False when the name has neither form.
bool DescribeDirectory(const CommandArgument &arg, bool fromLinuxShell, WatchedDirectory *out) {
    WatchedDirectory d{arg.shown, "", "", fromLinuxShell && !IsWindowsForm(arg.ansi), true};
    std::wstring path = arg.wide;
    if (d.linuxForm) {
        for (wchar_t &c : path)
            if (c == L'/') c = L'\\';
        if (arg.wide[0] == L'/') path = L"Z:" + path;
    }
    if (!AnsiPath(path, &d.opened)) return false;
    char full[2 * MAX_PATH];
    DWORD n = GetFullPathNameA(d.opened.c_str(), sizeof full, full, nullptr);
    d.root = n > 0 && n < sizeof full ? std::string(full, n) : d.opened;
    if (d.root.empty() || d.root.back() != '\\') d.root += '\\';
    *out = d;
    return true;
}

// The path to show for a reported one: below the given name of the directory it belongs to (the longest root
// that holds it) when that was a Linux path, else the extender's full Windows path; in UTF-8 either way.
std::string ShownPath(const std::string &reported, const std::vector<WatchedDirectory> &dirs, PathForm form) {
    const WatchedDirectory *owner = nullptr;
    for (const WatchedDirectory &d : dirs)
        if (reported.size() > d.root.size() && _strnicmp(reported.c_str(), d.root.c_str(), d.root.size()) == 0 &&
            (!owner || d.root.size() > owner->root.size()))
            owner = &d;
    if (form == kPathsWindows || !owner || !owner->linuxForm) return AnsiToUtf8(reported);
    std::string below = reported.substr(owner->root.size());
    for (char &c : below)
        if (c == '\\') c = '/';
    std::string shown = owner->given;
    if (shown.back() != '/') shown += '/';
    return shown + AnsiToUtf8(below);
}

bool Wanted(const Change &change, OnlyKind only) {
    return only == kOnlyAll || (only == kOnlyNew) == change.isNew;
}

// The extender's message about a directory without the directory's name, which the caller puts first as the
// user gave it: "1005: Directory does not exist.. Z:\x" becomes "1005: Directory does not exist.", and
// "1009: Access denied to... Z:\x" becomes "1009: Access denied.".
std::string MessageWithoutName(const std::string &message, const std::string &name) {
    std::string text = message;
    if (text.size() > name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0)
        text.resize(text.size() - name.size());
    else
        return text;
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == ':')) text.pop_back();
    for (const char *dangling : {" to", " for"}) {
        size_t length = strlen(dangling);
        if (text.size() > length && text.compare(text.size() - length, length, dangling) == 0) text.resize(text.size() - length);
    }
    return text + ".";
}

// An error about one directory, on standard error: "watch: DIR: what", DIR as the user gave it.
void SayAboutDirectory(const WatchedDirectory &d, const std::string &what) {
    WriteError("watch: " + d.given + ": " + what + "\n");
}

// Opens every directory; on the extender's error writes its message and returns kExitError. Until the wait
// begins, a Ctrl+C ends the process at once (main set that up), also during a KovraOpen, which takes
// seconds for a large tree: nothing is open yet that could be lost.
int OpenDirectories(const WatchOptions &o, const std::vector<WatchedDirectory> &dirs) {
    for (const WatchedDirectory &d : dirs) {
        HostResult r = HostCall("kovraopen", {d.opened, o.subdirs, o.include, o.exclude});
        if (r.status != 0) {
            SayAboutDirectory(d, AnsiToUtf8(MessageWithoutName(r.value.text, d.opened)));
            return kExitError;
        }
    }
    return Interrupted() ? kExitInterrupted : kExitOk;
}

bool FolderPresent(const WatchedDirectory &d) {
    DWORD attributes = GetFileAttributesA(d.root.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Says on standard error when a watched folder has gone, and again when it is back.
void ReportPresence(std::vector<WatchedDirectory> *dirs) {
    for (WatchedDirectory &d : *dirs) {
        bool present = FolderPresent(d);
        if (present == d.present) continue;
        d.present = present;
        SayAboutDirectory(d, present ? "the folder is back" : "the folder is gone");
    }
}

// The wait loop: returns the exit code.
int WatchChanges(const WatchOptions &o, std::vector<WatchedDirectory> *watched) {
    const std::vector<WatchedDirectory> &dirs = *watched;
    long shown = 0;
    DWORD quietSince = GetTickCount();
    DWORD lastPresenceCheck = GetTickCount();
    for (;;) {
        if (Interrupted()) return kExitInterrupted;
        if (OutputClosed()) return kExitOk;
        if (GetTickCount() - lastPresenceCheck >= kPresenceCheckMs) {
            ReportPresence(watched);
            lastPresenceCheck = GetTickCount();
        }
        long slice = kWaitSliceMs;
        if (o.timeoutMs >= 0) {
            long left = o.timeoutMs - (long)(GetTickCount() - quietSince);
            if (left < slice) slice = left < 0 ? 0 : left;
        }
        HostResult r = HostCall("kovrawait", {(int)slice, 1});
        if (r.status != 0) {
            WriteError("watch: " + AnsiToUtf8(r.value.text) + "\n");
            return kExitError;
        }
        Change change;
        if (ChangeFromResult(r, &change) && Wanted(change, o.only)) {
            change.path = ShownPath(change.path, dirs, o.paths);
            if (!WriteOutput(FormatChange(change, o.format, o.timePattern) + RecordEnd(o.format))) return kExitOk;
            quietSince = GetTickCount();
            if (o.count > 0 && ++shown >= o.count) return kExitOk;
        }
        if (o.timeoutMs >= 0 && GetTickCount() - quietSince >= (DWORD)o.timeoutMs) return kExitTimedOut;
    }
}

int Watch(const std::vector<CommandArgument> &args) {
    std::vector<char *> argv;
    for (const CommandArgument &a : args) argv.push_back(const_cast<char *>(a.ansi.c_str()));
    WatchOptions o;
    std::string error;
    if (!ParseWatchArguments((int)argv.size(), argv.data(), &o, &error)) return WatchUsageError(error);
    if (!OptionsAreExact(args, o, &error)) return WatchUsageError(error, true);
    if (o.help) {
        WriteOutput(WatchHelp());
        return kExitOk;
    }
    if (o.version) return VersionCommand();
    std::vector<WatchedDirectory> dirs;
    for (size_t i : o.directories) {
        WatchedDirectory d;
        if (!DescribeDirectory(args[i], StartedFromLinuxShell(), &d)) {
            WriteError("watch: " + args[i].shown + ": the name has characters that the ANSI code page " +
                       std::to_string(GetACP()) + " does not have, and no short name that could stand for it\n");
            return kExitError;
        }
        dirs.push_back(d);
    }
    if (Interrupted()) return kExitInterrupted;
    if (!OpenSessionOrSay(kExtenderFile)) return kExitError;
    int status = OpenDirectories(o, dirs);
    // From here on a Ctrl+C raises the flag, and the wait ends through KovraClose.
    EndNormallyOnInterrupt();
    if (status == kExitOk && Interrupted()) status = kExitInterrupted;
    if (status == kExitOk) {
        if (!o.quiet)
            WriteError("kovrahost: watching " + std::to_string(dirs.size()) +
                       (dirs.size() == 1 ? " directory" : " directories") + "; Ctrl+C ends\n");
        status = WatchChanges(o, &dirs);
    }
    HostCall("kovraclose");
    CloseSessionOrSay();
    return status;
}

}  // namespace

int WatchCommand(const std::vector<CommandArgument> &args) {
    return Watch(args);
}
