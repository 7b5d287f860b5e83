// kovrahost's command line and its watch command, run as a separate process: options in their spellings,
// usage errors, help and version, exit codes, the extender's errors, masks, kinds, the formats, paths as
// they were given, line ends, and a closed output.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "watch_process.h"

namespace {

const DWORD kLineTimeoutMs = 15000;  // generous: the machines are shared
const DWORD kExitTimeoutMs = 30000;
const char kBanner[] = "kovrahost: watching ";
const char kOneBanner[] = "kovrahost: watching 1 directory; Ctrl+C ends\n";
const char kTryHelp[] = "Try 'kovrahost watch --help' for more information.\n";

using WatchCommand = WatchedFolders;

std::string Joined(const std::vector<std::string> &args) {
    std::string joined;
    for (const std::string &a : args) joined += " " + a;
    return joined;
}

// The records of an output, each without its end.
std::vector<std::string> Records(const std::string &out, char end) {
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t at; (at = out.find(end, start)) != std::string::npos; start = at + 1)
        records.push_back(out.substr(start, at - start));
    return records;
}

std::string ReadWholeFile(const std::string &path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

bool WaitForRecords(const KovrahostProcess &p, size_t count, char end, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (Records(p.Out(), end).size() < count) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

TEST_F(WatchCommand, MistakesInTheOptionsAreNamedWithExitCode2) {
    const std::string wholeNumber = " is not a whole number from ";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"watch"}, "no directory given"},
        {{"watch", "-q", "--subdirs"}, "no directory given"},
        {{"watch", first, "--bogus"}, "unknown option --bogus"},
        {{"watch", first, "--bogus=1"}, "unknown option --bogus"},
        {{"watch", "-x", first}, "unknown option -x"},
        {{"watch", first, "-rqx"}, "unknown option -x"},
        {{"watch", first, "--include"}, "option --include needs a value"},
        {{"watch", first, "-e"}, "option -e needs a value"},
        {{"watch", first, "--subdirs=yes"}, "option --subdirs takes no value"},
        {{"watch", first, "--format", "xml"}, "option --format: 'xml' is not one of text, tsv, json, null"},
        {{"watch", first, "--format="}, "option --format: '' is not one of text, tsv, json, null"},
        {{"watch", first, "--count", "0"}, "option --count: '0'" + wholeNumber + "1 to 2147483647"},
        {{"watch", first, "-n3x"}, "option -n: '3x'" + wholeNumber + "1 to 2147483647"},
        {{"watch", first, "-n", "2147483648"}, "option -n: '2147483648'" + wholeNumber + "1 to 2147483647"},
        {{"watch", first, "--timeout=-2"}, "option --timeout: '-2'" + wholeNumber + "-1 to 2147483647"},
        {{"watch", first, "-t", " 5"}, "option -t: ' 5'" + wholeNumber + "-1 to 2147483647"},
        {{"watch", first, "--only", "deleted"}, "option --only: 'deleted' is not one of new, modified"},
        {{"watch", first, "--paths", "linux"}, "option --paths: 'linux' is not one of given, windows"},
        {{"watch", first, "--time-format", "%H:%M %q"},
         "option --time-format: '%q' is not one of %Y %y %m %d %H %M %S %F %T %%"},
        {{"watch", first, "--time-format=100%"},
         "option --time-format: '%' is not one of %Y %y %m %d %H %M %S %F %T %%"},
    };
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_EQ(2, RunKovrahost(root, c.args, &out, &err)) << Joined(c.args);
        EXPECT_EQ("", out) << Joined(c.args);
        EXPECT_EQ("kovrahost watch: " + c.message + "\n" + kTryHelp, err) << Joined(c.args);
    }
}

TEST_F(WatchCommand, OtherCommandLineMistakesPrintTheUsageWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char *reason;  // the first line of standard error, or "" for the usage alone
    } cases[] = {
        {{}, ""},
        {{"bogus"}, "kovrahost: unknown command bogus"},
        {{"--bogus"}, "kovrahost: unknown command --bogus"},
        {{"info", "extra"}, "kovrahost: extra arguments after info"},
    };
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_EQ(2, RunKovrahost(root, c.args, &out, &err)) << Joined(c.args);
        EXPECT_EQ("", out) << Joined(c.args);
        std::string expectedStart = *c.reason ? std::string(c.reason) + "\nusage: kovrahost info\n" : "usage: kovrahost info\n";
        EXPECT_EQ(expectedStart, err.substr(0, expectedStart.size())) << Joined(c.args);
    }
}

TEST_F(WatchCommand, HelpAndVersionGoToStandardOutputWithExitCode0) {
    const std::string watchUsage = "usage: kovrahost watch [OPTION ...] DIR [DIR ...]\n";
    const std::string versions = "kovrahost 1.1\nKovra34i.dll: Kovrant WIL Extender, version 10100\n";
    struct Case {
        std::vector<std::string> args;
        std::string start;
        bool whole;  // the output is exactly `start`
    } cases[] = {
        {{"watch", "--help"}, watchUsage, false},
        {{"watch", "-h"}, watchUsage, false},
        {{"watch", first, "-rh"}, watchUsage, false},
        {{"--help"}, "usage: kovrahost info\n", false},
        {{"run", "--help"}, "usage: kovrahost run SCRIPT [ARGUMENT ...]\n", false},
        {{"run", "-h"}, "usage: kovrahost run SCRIPT [ARGUMENT ...]\n", false},
        {{"-h"}, "usage: kovrahost info\n", false},
        {{"watch", "--version"}, versions, true},
        {{"--version"}, versions, true},
    };
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_EQ(0, RunKovrahost(root, c.args, &out, &err)) << Joined(c.args);
        EXPECT_EQ("", err) << Joined(c.args);
        EXPECT_EQ(c.start, c.whole ? out : out.substr(0, c.start.size())) << Joined(c.args);
    }
}

// The options the help lists ("-r", "--subdirs", ...), read from its lines that begin with blanks and '-'.
std::vector<std::string> OptionsOfTheHelp(const std::string &help) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = help.substr(start, end - start);
        size_t first = line.find_first_not_of(' ');
        if (first != 2 && first != 6) continue;
        if (line[first] != '-') continue;
        std::string options = line.substr(first, line.find("  ", first) - first);
        for (size_t at = 0; at < options.size();) {
            size_t stop = options.find_first_of(", =", at);
            std::string name = options.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
            if (name[0] == '-') names.push_back(name);
            at = stop == std::string::npos ? options.size() : options.find('-', stop);
            if (at == std::string::npos) break;
        }
    }
    return names;
}

// The reference's section on the watch command names every option that `kovrahost watch --help` lists.
TEST_F(WatchCommand, TheReferenceDescribesEveryOptionOfTheHelp) {
    std::string out, err;
    ASSERT_EQ(0, RunKovrahost(root, {"watch", "--help"}, &out, &err));
    std::vector<std::string> options = OptionsOfTheHelp(out);
    EXPECT_GE(options.size(), 20u) << out;
    std::string reference = ReadWholeFile(std::string(KOVRA_SOURCE_DIR) + "\\docs\\reference.md");
    size_t start = reference.find("### kovrahost watch");
    ASSERT_NE(std::string::npos, start);
    std::string section = reference.substr(start, reference.find("\n#", start + 1) - start);
    for (const std::string &option : options)
        EXPECT_NE(std::string::npos, section.find("`" + option)) << option << " is not in the reference";
}

// An error about a directory names it as the user gave it, then the extender's message without the
// directory's own (Wine) form: "watch: DIR: 1005: Directory does not exist.".
TEST_F(WatchCommand, ExtenderErrorsNameTheDirectoryAsGivenWithExitCode1) {
    std::string missing = root + "\\missing";
    ASSERT_TRUE(WriteTextFile(first + "\\a.txt", "a"));
    std::vector<std::string> eleven = {"watch"};
    for (int i = 0; i < 11; i++) eleven.push_back(first);
    const std::string notThere = ": 1005: Directory does not exist.\n";
    struct Case {
        std::vector<std::string> args;
        bool fromLinuxShell;
        std::string err;
    } cases[] = {
        {{"watch", first, missing}, false, "watch: " + missing + notThere},
        {{"watch", "first", "missing"}, false, "watch: missing" + notThere},
        {{"watch", "first/a.txt"}, true, "watch: first/a.txt" + notThere},
        {{"watch", "./first/a.txt/"}, true, "watch: ./first/a.txt/" + notThere},
        {{"watch", "first\\a.txt"}, true, "watch: first\\a.txt" + notThere},
        {eleven, false, "watch: " + first + ": 1004: KovraOpen - Too many directories. Maximum is 10\n"},
    };
    for (const Case &c : cases) {
        StartOptions how;
        how.directory = root;
        how.fromLinuxShell = c.fromLinuxShell;
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start(c.args, how));
        EXPECT_EQ(1, p.Finish(kExitTimeoutMs)) << c.err;
        EXPECT_EQ("", p.Out());
        // Nothing else: no banner, and no report of a block or handle the extender left behind.
        EXPECT_EQ(c.err, p.Err());
    }
}

TEST_F(WatchCommand, TimeOutBeforeTheCountEndsWithExitCode3) {
    struct Case {
        std::vector<std::string> options;
        DWORD least;
    } cases[] = {
        {{"--timeout", "600"}, 600},
        {{"-n", "5", "-t600"}, 600},
        {{"--timeout=0"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"watch", first};
        args.insert(args.end(), c.options.begin(), c.options.end());
        DWORD start = GetTickCount();
        std::string out, err;
        EXPECT_EQ(3, RunKovrahost(root, args, &out, &err)) << Joined(args);
        DWORD elapsed = GetTickCount() - start;
        EXPECT_GE(elapsed, c.least) << Joined(args);
        EXPECT_LT(elapsed, 15000u) << Joined(args);
        EXPECT_EQ("", out) << Joined(args);
        EXPECT_EQ(kOneBanner, err) << Joined(args);
    }
}

// One expected change record, built from the format's description rather than from kovrahost's code.
struct Expected {
    std::string path;
    bool isNew;
    std::string size, created, modified;
};

std::string JsonText(const std::string &s) {
    std::string out = "\"";
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
}

// A path as text and tsv write it: each tab, newline, carriage return and backslash as C writes it in a string.
std::string CEscaped(const std::string &s) {
    static const struct {
        char c;
        const char *written;
    } kEscapes[] = {{'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\\', "\\\\"}};
    std::string out;
    for (char c : s) {
        std::string one(1, c);
        for (const auto &e : kEscapes)
            if (c == e.c) one = e.written;
        out += one;
    }
    return out;
}

// "YYYY:MM:DD:HH:MM:SS" as the pattern "%d.%m.%y %T" writes it.
std::string DayMonthYear(const std::string &t) {
    return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(2, 2) + " " + t.substr(11, 2) + ":" + t.substr(14, 2) +
           ":" + t.substr(17, 2);
}

std::string RecordOf(const Expected &e, const std::string &format, bool dayMonthYear) {
    const char *kind = e.isNew ? "new" : "modified";
    std::string created = dayMonthYear ? DayMonthYear(e.created) : e.created;
    std::string modified = dayMonthYear ? DayMonthYear(e.modified) : e.modified;
    char line[1024];
    if (format == "null")
        return e.path;
    else if (format == "text")
        snprintf(line, sizeof line, "%-8s %12s %s %s %s", kind, e.size.c_str(), created.c_str(), modified.c_str(),
                 CEscaped(e.path).c_str());
    else if (format == "tsv")
        snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t%s", kind, e.size.c_str(), created.c_str(), modified.c_str(),
                 CEscaped(e.path).c_str());
    else
        snprintf(line, sizeof line, "{\"path\":%s,\"new\":%s,\"size\":%s,\"created\":%s,\"modified\":%s}",
                 JsonText(e.path).c_str(), e.isNew ? "true" : "false", e.size.c_str(), JsonText(e.created).c_str(),
                 JsonText(e.modified).c_str());
    return line;
}

// Two folders, masks and subfolders; four changes, each awaited before the next, then --count ends it.
// Files that the masks refuse are written before each admitted one, so a wrong report comes first.
TEST_F(WatchCommand, EveryFormatShowsEachChangeAsARecordAndCountEndsIt) {
    struct Case {
        const char *format;
        bool dayMonthYear;  // with --time-format "%d.%m.%y %T"
    } cases[] = {{"text", false}, {"tsv", false}, {"json", false}, {"null", false}, {"text", true}, {"tsv", true}};
    for (const Case &c : cases) {
        std::string format = c.format;
        std::string a = first + "\\a.txt", big = second + "\\big.bin", inner = first + "\\sub\\c.txt";
        char end = format == "null" ? '\0' : '\n';
        std::vector<std::string> args = {"watch", first, second, "--subdirs", "--include", "*.txt|*.bin", "--exclude",
                                         "skip*", "--count", "4", "--format", format};
        if (c.dayMonthYear) args.insert(args.end(), {"--time-format", "%d.%m.%y %T"});
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start(args));
        ASSERT_TRUE(p.WaitForError(kBanner, kLineTimeoutMs)) << Joined(args) << ": " << p.Err();

        struct Step {
            void (*write)(const std::string &first, const std::string &second, const std::string &staging);
            std::string path;
            bool isNew;
            const char *size;
        } steps[] = {
            {[](const std::string &f, const std::string &, const std::string &) {
                 WriteTextFile(f + "\\ignored.log", "log");
                 WriteTextFile(f + "\\skip.txt", "skip");
                 WriteTextFile(f + "\\a.txt", "abc");
             }, a, true, "3"},
            {[](const std::string &f, const std::string &, const std::string &) { AppendTextFile(f + "\\a.txt", "def"); },
             a, false, "6"},
            {[](const std::string &, const std::string &s, const std::string &) { SetFileSizeTo(s + "\\big.bin", 3000000000ull); },
             big, true, "3000000000"},
            // Made elsewhere and moved in, so the file is in place when the rename is noticed.
            {[](const std::string &f, const std::string &, const std::string &st) {
                 MakeDirectory(st + "\\sub");
                 WriteTextFile(st + "\\sub\\c.txt", "c");
                 MoveFileA((st + "\\sub").c_str(), (f + "\\sub").c_str());
             }, inner, true, "1"},
        };
        std::vector<std::string> expected;
        for (const Step &step : steps) {
            step.write(first, second, staging);
            ASSERT_TRUE(WaitForRecords(p, expected.size() + 1, end, kLineTimeoutMs)) << Joined(args) << ": " << p.Out();
            Expected e{step.path, step.isNew, step.size, "", ""};
            ASSERT_TRUE(FileTimeTexts(step.path, &e.created, &e.modified));
            expected.push_back(RecordOf(e, format, c.dayMonthYear));
        }
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs)) << Joined(args);
        std::string whole;
        for (const std::string &record : expected) whole += record + end;
        EXPECT_EQ(whole, p.Out()) << Joined(args);
        EXPECT_EQ("kovrahost: watching 2 directories; Ctrl+C ends\n", p.Err());
        DeleteFileA(big.c_str());
        RemoveTree(first + "\\sub");
        DeleteFileA(a.c_str());
    }
}

// The same watch spelled in short, long and combined options, and the filters by mask, by subfolder and by
// kind, against one run of writes: which paths come out, and how the watch ends.
TEST_F(WatchCommand, OptionSpellingsAndFiltersChooseWhatIsReported) {
    const char *kAll[] = {"a.txt", "b.bin", "pre.txt", "sub\\d.txt"};
    struct Case {
        std::vector<std::string> options;  // "DIR" stands for the watched folder
        bool quiet;                        // no banner to wait for
        std::vector<std::string> reported;
        int exitCode;
    } cases[] = {
        {{"-0", "-r", "-i", "*.txt", "-i", "*.bin", "-e", "skip*", "-t", "2000", "DIR"}, false, {kAll, kAll + 4}, 3},
        {{"DIR", "--subdirs", "--include=*.txt", "--include", "*.bin", "--exclude=skip*", "--format=null", "--timeout=2000"},
         false, {kAll, kAll + 4}, 3},
        {{"-ri*.txt", "-i*.bin", "-eskip*", "-0qt2000", "--", "DIR"}, true, {kAll, kAll + 4}, 3},
        {{"DIR", "-0", "-i", "*.txt|*.bin", "-e", "skip*", "-t", "2000"}, false, {"a.txt", "b.bin", "pre.txt"}, 3},
        {{"DIR", "-0r", "-i", "*.txt|*.bin", "-e", "skip*", "--only", "new", "-t", "2000"}, false,
         {"a.txt", "b.bin", "sub\\d.txt"}, 3},
        {{"DIR", "-0r", "-i", "*.txt|*.bin", "--only=modified", "-t", "2000"}, false, {"pre.txt"}, 3},
        {{"DIR", "-0r", "-i", "*.txt|*.bin", "-e", "skip*", "-n", "4"}, false, {kAll, kAll + 4}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"watch"};
        for (const std::string &option : c.options) args.push_back(option == "DIR" ? first : option);
        ASSERT_TRUE(WriteTextFile(first + "\\pre.txt", "before"));
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start(args));
        if (c.quiet) Sleep(1000);  // the directories are open long before
        else ASSERT_TRUE(p.WaitForError(kBanner, kLineTimeoutMs)) << Joined(args) << ": " << p.Err();
        // Refused files first, so that a wrong report comes before the right ones.
        WriteTextFile(first + "\\skip.txt", "skip");
        WriteTextFile(first + "\\c.log", "log");
        WriteTextFile(first + "\\a.txt", "a");
        WriteTextFile(first + "\\b.bin", "b");
        AppendTextFile(first + "\\pre.txt", ", after");
        MakeDirectory(staging + "\\sub");
        WriteTextFile(staging + "\\sub\\d.txt", "d");
        MoveFileA((staging + "\\sub").c_str(), (first + "\\sub").c_str());

        EXPECT_EQ(c.exitCode, p.Finish(kExitTimeoutMs)) << Joined(args);
        std::vector<std::string> reported = Records(p.Out(), '\0'), expected;
        for (const std::string &name : c.reported) expected.push_back(first + "\\" + name);
        std::sort(reported.begin(), reported.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, reported) << Joined(args);
        EXPECT_EQ(c.quiet ? "" : kOneBanner, p.Err()) << Joined(args);
        RemoveTree(first);
        ASSERT_TRUE(MakeDirectory(first));
    }
}

// Started in a folder as scripts/run.sh starts it, a watch shows the changes below a Linux DIR as a Linux
// path below the name as given, in UTF-8 and with LF line ends; a Windows DIR, or --paths windows, gives the
// Windows path, and without the Linux shell the lines end in CR LF.
TEST_F(WatchCommand, PathsAreShownAsGivenInUtf8WithTheShellsLineEnds) {
    // é in code page 1252, and in UTF-8; the scratch folder's own path is ASCII.
    const std::string cafe = "caf\xE9.txt", cafeUtf8 = "caf\xC3\xA9.txt";
    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> options;
        bool fromLinuxShell;
        std::string shownA, shownB;
        std::string lineEnd;
    } cases[] = {
        {{"first", "./second/"}, {}, true, "first/" + cafeUtf8, "./second/b.txt", "\n"},
        {{"first", "./second/"}, {"--paths", "windows"}, true, CEscaped(first + "\\" + cafeUtf8), CEscaped(second + "\\b.txt"), "\n"},
        {{first, "second"}, {}, true, CEscaped(first + "\\" + cafeUtf8), "second/b.txt", "\n"},
        {{"first", "second"}, {}, false, CEscaped(first + "\\" + cafeUtf8), CEscaped(second + "\\b.txt"), "\r\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), c.dirs.begin(), c.dirs.end());
        args.insert(args.end(), {"-n", "2", "--format", "tsv"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        StartOptions how;
        how.directory = root;
        how.fromLinuxShell = c.fromLinuxShell;
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start(args, how));
        ASSERT_TRUE(p.WaitForError(kBanner, kLineTimeoutMs)) << Joined(args) << ": " << p.Err();
        WriteTextFile(first + "\\" + cafe, "e");
        ASSERT_TRUE(p.WaitForLines(1, kLineTimeoutMs)) << Joined(args);
        WriteTextFile(second + "\\b.txt", "b");
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs)) << Joined(args);
        std::vector<std::string> lines = Records(p.RawOut(), '\n'), shown;
        for (std::string &line : lines) {
            EXPECT_EQ(c.lineEnd == "\r\n", !line.empty() && line.back() == '\r') << Joined(args) << ": " << line;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            shown.push_back(line.substr(line.rfind('\t') + 1));
        }
        EXPECT_EQ((std::vector<std::string>{c.shownA, c.shownB}), shown) << Joined(args);
        DeleteFileA((first + "\\" + cafe).c_str());
        DeleteFileA((second + "\\b.txt").c_str());
    }
}

// A reader that goes away ends the watch at once, whether or not something was written before: exit code
// 0, after KovraClose, and nothing left behind (that would be named on standard error).
TEST_F(WatchCommand, ClosedOutputEndsTheWatchAtOnceWithExitCode0) {
    for (bool written : {true, false}) {
        StartOptions how;
        how.outputPipe = true;
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start({"watch", first, "--format", "tsv"}, how));
        ASSERT_TRUE(p.WaitForError(kBanner, kLineTimeoutMs)) << p.Err();
        if (written) {
            WriteTextFile(first + "\\a.txt", "a");
            ASSERT_TRUE(p.ReadPipe("\n", kLineTimeoutMs)) << p.RawOut();
        }
        p.ClosePipe();
        DWORD closed = GetTickCount();
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs)) << "written " << written;
        EXPECT_LT(GetTickCount() - closed, 3000u) << "written " << written;  // it looks every 200 ms
        EXPECT_EQ(kOneBanner, p.Err()) << "written " << written;
        DeleteFileA((first + "\\a.txt").c_str());
    }
}

}  // namespace
