// kovrahost's command line and its watch command, run as a separate process: arguments, exit codes,
// the extender's errors, the time-out, --count, the masks and the three output formats.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "files.h"
#include "watch_process.h"

namespace {

const DWORD kLineTimeoutMs = 15000;  // generous: the machines are shared
const DWORD kExitTimeoutMs = 30000;
const char kBanner[] = "kovrahost: watching ";

using WatchCommand = WatchedFolders;

TEST_F(WatchCommand, WrongArgumentsPrintTheUsageWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char *reason;  // the first line of standard error, or "" for the usage alone
    } cases[] = {
        {{}, ""},
        {{"bogus"}, "kovrahost: unknown command or extra arguments"},
        {{"info", "extra"}, "kovrahost: unknown command or extra arguments"},
        {{"watch"}, "kovrahost: watch: no directory given"},
        {{"watch", "--subdirs"}, "kovrahost: watch: no directory given"},
        {{"watch", first, "--bogus"}, "kovrahost: watch: wrong or incomplete option --bogus"},
        {{"watch", first, "--format", "xml"}, "kovrahost: watch: wrong or incomplete option --format"},
        {{"watch", first, "--count", "0"}, "kovrahost: watch: wrong or incomplete option --count"},
        {{"watch", first, "--count", "3x"}, "kovrahost: watch: wrong or incomplete option --count"},
        {{"watch", first, "--timeout", "-2"}, "kovrahost: watch: wrong or incomplete option --timeout"},
        {{"watch", first, "--include"}, "kovrahost: watch: wrong or incomplete option --include"},
        {{"run"}, "kovrahost: run: no script given"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) joined += " " + a;
        std::string out, err;
        EXPECT_EQ(2, RunKovrahost(root, c.args, &out, &err)) << joined;
        EXPECT_EQ("", out) << joined;
        std::string expectedStart = *c.reason ? std::string(c.reason) + "\nusage: kovrahost info\n" : "usage: kovrahost info\n";
        EXPECT_EQ(expectedStart, err.substr(0, expectedStart.size())) << joined;
    }
}

TEST_F(WatchCommand, ExtenderErrorsGoToStandardErrorAsWordedWithExitCode1) {
    std::string missing = root + "\\missing";
    std::vector<std::string> eleven = {"watch"};
    for (int i = 0; i < 11; i++) eleven.push_back(first);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"watch", first, missing}, "1005: Directory does not exist.. " + missing + "\n"},
        {eleven, "1004: KovraOpen - Too many directories. Maximum is 10\n"},
    };
    for (const Case &c : cases) {
        std::string out, err;
        EXPECT_EQ(1, RunKovrahost(root, c.args, &out, &err)) << c.err;
        EXPECT_EQ("", out);
        // Nothing else: no banner, and no report of a block or handle the extender left behind.
        EXPECT_EQ(c.err, err);
    }
}

TEST_F(WatchCommand, FiniteTimeOutWithoutAChangeEndsWithExitCode0) {
    DWORD start = GetTickCount();
    std::string out, err;
    EXPECT_EQ(0, RunKovrahost(root, {"watch", first, "--timeout", "600"}, &out, &err));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 600u);
    EXPECT_LT(elapsed, 15000u);
    EXPECT_EQ("", out);
    EXPECT_EQ("kovrahost: watching 1 directory; Ctrl+C ends\n", err);
}

// One expected change line, built from the format's description rather than from kovrahost's code.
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

std::string LineOf(const Expected &e, const std::string &format) {
    const char *kind = e.isNew ? "new" : "modified";
    char line[1024];
    if (format == "text")
        snprintf(line, sizeof line, "%-8s %12s %s %s %s", kind, e.size.c_str(), e.created.c_str(), e.modified.c_str(), e.path.c_str());
    else if (format == "tsv")
        snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t%s", kind, e.size.c_str(), e.created.c_str(), e.modified.c_str(), e.path.c_str());
    else
        snprintf(line, sizeof line, "{\"path\":%s,\"new\":%s,\"size\":%s,\"created\":%s,\"modified\":%s}",
                 JsonText(e.path).c_str(), e.isNew ? "true" : "false", e.size.c_str(), JsonText(e.created).c_str(),
                 JsonText(e.modified).c_str());
    return line;
}

// Two folders, masks and subfolders; four changes, each awaited before the next, then --count ends it.
// Files that the masks refuse are written before each admitted one, so a wrong report comes first.
TEST_F(WatchCommand, EveryFormatShowsEachChangeOnALineAndCountEndsIt) {
    for (const std::string format : {"text", "tsv", "json"}) {
        std::string a = first + "\\a.txt", big = second + "\\big.bin", inner = first + "\\sub\\c.txt";
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start({"watch", first, second, "--subdirs", "--include", "*.txt|*.bin", "--exclude", "skip*",
                             "--count", "4", "--format", format}));
        ASSERT_TRUE(p.WaitForError(kBanner, kLineTimeoutMs)) << format << ": " << p.Err();
        EXPECT_EQ("kovrahost: watching 2 directories; Ctrl+C ends\n", p.Err());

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
            ASSERT_TRUE(p.WaitForLines(expected.size() + 1, kLineTimeoutMs)) << format << ": " << p.Out();
            Expected e{step.path, step.isNew, step.size, "", ""};
            ASSERT_TRUE(FileTimeTexts(step.path, &e.created, &e.modified));
            expected.push_back(LineOf(e, format));
        }
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs)) << format;
        EXPECT_EQ(expected, p.OutLines()) << format;
        EXPECT_EQ("kovrahost: watching 2 directories; Ctrl+C ends\n", p.Err());
        DeleteFileA(big.c_str());
        RemoveTree(first + "\\sub");
        DeleteFileA(a.c_str());
    }
}

}  // namespace
