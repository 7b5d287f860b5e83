// The examples of the reference, each run by `kovrahost run` against scratch folders that the test fills
// while the script waits, with its whole output (and log) checked; how `kovrahost run` finds relative paths
// and names the script; and the reference shows each example as it is.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "watch_process.h"

namespace {

const DWORD kLineTimeoutMs = 15000;  // generous: the machines are shared
const DWORD kExitTimeoutMs = 30000;

std::string ReadFileText(const std::string &path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

std::string Example(const char *name) {
    return std::string(KOVRA_SOURCE_DIR) + "\\examples\\" + name;
}

// The lines of a text file written by Windows (CR LF) or as they come.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end > start && text[end - 1] == '\r' ? end - 1 - start : end - start));
    return lines;
}

bool WaitForFileLines(const std::string &path, size_t count, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (LinesOf(ReadFileText(path)).size() < count) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// One step of a run: what the test does to the folders, then the lines the script must have printed (or
// logged) by then.
struct Step {
    std::function<void()> act;
    std::function<std::vector<std::string>()> lines;  // computed after the act, when the files exist
};

using Lines = std::vector<std::string>;

class Examples : public WatchedFolders {
protected:
    std::string spelling;  // how the run's folder is written, for the messages of a failure (SCOPED_TRACE
                           // would start a thread of GoogleTest's, which Wine may crash on at the exit)

    // Empties the folders a run used, for the next spelling of its arguments.
    void ResetFolders() {
        for (const std::string *folder : {&first, &second, &staging}) {
            RemoveTree(*folder);
            ASSERT_TRUE(MakeDirectory(*folder));
        }
        DeleteFileA((root + "\\changes.log").c_str());
    }

    // Runs the example with its arguments: waits for the first line, then takes the steps in turn, each
    // awaited before the next, and expects exit code 0, nothing on standard error and exactly these lines
    // on standard output, the last ones at the end. With a log, the steps' lines are those of the log file
    // and standard output holds only the first and the last lines.
    void RunExample(const char *name, const Lines &args, const std::string &firstLine, const std::vector<Step> &steps,
                    const Lines &lastLines = {}, const std::string &log = "") {
        Lines command = {"run", Example(name)};
        command.insert(command.end(), args.begin(), args.end());
        KovrahostProcess p(root);
        StartOptions how;
        how.directory = root;  // where relative folders are
        ASSERT_TRUE(p.Start(command, how));
        ASSERT_TRUE(p.WaitForLines(1, kLineTimeoutMs)) << spelling << ": " << p.Err();
        Lines expected = {firstLine};
        for (const Step &step : steps) {
            step.act();
            Lines more = step.lines();
            expected.insert(expected.end(), more.begin(), more.end());
            if (log.empty()) ASSERT_TRUE(p.WaitForLines(expected.size(), kLineTimeoutMs)) << spelling << ": " << p.Out() << p.Err();
            else ASSERT_TRUE(WaitForFileLines(log, expected.size() - 1, kLineTimeoutMs)) << spelling << ": " << ReadFileText(log) << p.Err();
        }
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs)) << spelling;
        if (!log.empty()) {
            EXPECT_EQ(Lines(expected.begin() + 1, expected.end()), LinesOf(ReadFileText(log))) << spelling;
            expected.resize(1);
        }
        expected.insert(expected.end(), lastLines.begin(), lastLines.end());
        EXPECT_EQ(expected, p.OutLines()) << spelling;
        EXPECT_EQ("", p.Err()) << spelling;
    }
};

// The folder given in every form a user may type it: the reports are full paths whatever the form, and
// stop.txt ends the script in each (also a STOP.TXT).
TEST_F(Examples, DropFolderShowsArrivalsUntilStopTxt) {
    std::string f = first;
    const struct {
        std::string given;
        const char *stop;
    } cases[] = {{first, "stop.txt"}, {"first", "stop.txt"}, {"first\\", "STOP.TXT"}, {".\\first\\", "stop.txt"}, {"first/", "stop.txt"}};
    for (const auto &c : cases) {
        spelling = c.given;
        std::string stop = c.stop;
        RunExample("drop_folder.wbt", {c.given}, "Watching: " + c.given,
                   {{[&] { WriteTextFile(f + "\\invoice.pdf", "pdf"); }, [&] { return Lines{"Arrived: " + f + "\\invoice.pdf"}; }},
                    {[&] { AppendTextFile(f + "\\invoice.pdf", "more"); }, [&] { return Lines{"Arrived: " + f + "\\invoice.pdf"}; }},
                    {[&] { WriteTextFile(f + "\\" + stop, ""); }, [&] { return Lines{"Arrived: " + f + "\\" + stop}; }}},
                   {"Done: stop.txt arrived"});
        ResetFolders();
    }
}

TEST_F(Examples, WithoutAFolderAnExampleShowsItsUsage) {
    const struct {
        const char *example, *usage;
    } cases[] = {{"drop_folder.wbt", "Usage: drop_folder.wbt FOLDER\n"}, {"complete_files.wbt", "Usage: complete_files.wbt FOLDER [COUNT]\n"}};
    for (const auto &c : cases) {
        std::string out, err;
        EXPECT_EQ(2, RunKovrahost(root, {"run", Example(c.example)}, &out, &err)) << c.example;
        EXPECT_EQ(c.usage, out);
        EXPECT_EQ("", err) << c.example;
    }
}

// A file written in five parts is moved once, whole, after the quiet time that follows its last part; a
// file another program holds open is tried again after the next quiet time.
TEST_F(Examples, CompleteFilesMovesEachFileOnceItIsComplete) {
  for (const std::string &given : {first, std::string("first")}) {
    spelling = given;
    std::string f = first, done = first + "\\done";
    HANDLE held = INVALID_HANDLE_VALUE;
    RunExample("complete_files.wbt", {given, "2"}, "Watching: " + given,
               {{[&] {
                     for (int part = 0; part < 5; part++) {
                         AppendTextFile(f + "\\orders.csv", std::string(100000, 'a' + part));
                         Sleep(200);  // far below the script's quiet time of 3 s
                     }
                 }, [&] { return Lines{"Moved: orders.csv, 500000 bytes"}; }},
                // Open without sharing deletion, as a writer that has not finished holds it on Windows.
                {[&] {
                     held = CreateFileA((f + "\\stock.csv").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                     DWORD written;
                     WriteFile(held, "sku\n", 4, &written, nullptr);
                 }, [&] { return Lines{"Busy: " + f + "\\stock.csv (3003), tried again after the next quiet time"}; }},
                {[&] { CloseHandle(held); }, [&] { return Lines{"Moved: stock.csv, 4 bytes"}; }}});
    std::string orders = ReadFileText(done + "\\orders.csv");
    EXPECT_EQ(500000u, orders.size());
    EXPECT_EQ(std::string(100000, 'e'), orders.substr(400000)) << "the last part is there";
    EXPECT_EQ("sku\n", ReadFileText(done + "\\stock.csv"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((f + "\\orders.csv").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((f + "\\stock.csv").c_str()));
    EXPECT_EQ("orders.csv, 500000 bytes\r\nstock.csv, 4 bytes\r\n", ReadFileText(done + "\\moved.log"));
    ResetFolders();
  }
}

TEST_F(Examples, SeveralFoldersLogEachFoldersChanges) {
  const struct {
      std::string first, second, log;
  } spellings[] = {{first, second, root + "\\changes.log"}, {"first", ".\\second\\", "changes.log"}};
  for (const auto &given : spellings) {
    spelling = given.first;
    std::string a = first, b = second, st = staging, log = root + "\\changes.log";
    auto logged = [](const std::string &path, const char *size) {
        std::string created, modified;
        FileTimeTexts(path, &created, &modified);
        return Lines{modified + " new " + size + " " + path};
    };
    RunExample("several_folders.wbt", {given.first, given.second, given.log},
               "Watching: " + given.first + " and " + given.second + ", logging to " + given.log,
               {{[&] {
                     WriteTextFile(a + "\\picture.png", "png");
                     WriteTextFile(a + "\\report.txt", "report");
                 }, [&] { return logged(a + "\\report.txt", "6"); }},
                {[&] {
                     WriteTextFile(b + "\\draft.tmp", "tmp");
                     WriteTextFile(b + "\\~lock", "lock");
                     WriteTextFile(b + "\\data.bin", "bin");
                 }, [&] { return logged(b + "\\data.bin", "3"); }},
                // Made elsewhere and moved in, so the file is in place when the rename is noticed.
                {[&] {
                     MakeDirectory(st + "\\2024");
                     WriteTextFile(st + "\\2024\\summary.csv", "sum");
                     MoveFileA((st + "\\2024").c_str(), (a + "\\2024").c_str());
                 }, [&] { return logged(a + "\\2024\\summary.csv", "3"); }}},
               {"Logged: 3 changes"}, log);
    ResetFolders();
  }
}

TEST_F(Examples, BoundedWaitStopsAtTheFirstQuietWait) {
  for (const std::string &given : {first, std::string("first\\")}) {
    spelling = given;
    std::string f = first;
    auto changed = [&](const std::string &name, const char *size) {
        std::string created, modified;
        FileTimeTexts(f + "\\" + name, &created, &modified);
        return "Changed: " + f + "\\" + name + ", " + size + " bytes, written " + modified;
    };
    RunExample("bounded_wait.wbt", {given}, "Watching: " + given,
               {{[&] { WriteTextFile(f + "\\one.txt", "1"); }, [&] { return Lines{changed("one.txt", "1")}; }},
                {[&] { WriteTextFile(f + "\\two.txt", "22"); }, [&] { return Lines{changed("two.txt", "2")}; }}},
               {"Quiet: no change within 2 seconds after 2 changes"});
    ResetFolders();
  }
}

// Started in a folder, kovrahost run finds the script and every relative path the script names there, and
// names the script in its messages as KOVRA_SCRIPT_NAME gives it (scripts/run.sh passes it as typed).
TEST_F(Examples, RunResolvesRelativePathsInItsFolderAndNamesTheScriptAsTyped) {
    ASSERT_TRUE(WriteTextFile(first + "\\relative.wbt", "DirMake(param1)\nh = FileOpen(\"out\\log.txt\", \"WRITE\")\nFileWrite(h, \"here\")\n"
                                                         "FileClose(h)\nx = FileSize(\"missing.txt\")\n"));
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(first.c_str()));
    std::string out, err, typedOut, typedErr;
    int status = RunKovrahost(root, {"run", "relative.wbt", "out"}, &out, &err);
    SetEnvironmentVariableA("KOVRA_SCRIPT_NAME", "scripts/relative.wbt");
    int typedStatus = RunKovrahost(root, {"run", "relative.wbt", "out"}, &typedOut, &typedErr);
    SetEnvironmentVariableA("KOVRA_SCRIPT_NAME", nullptr);
    SetCurrentDirectoryA(before);
    EXPECT_EQ(1, status);
    EXPECT_EQ("here\r\n", ReadFileText(first + "\\out\\log.txt"));
    EXPECT_EQ("relative.wbt:5: 3001: FileSize - the file missing.txt does not exist\n", err);
    EXPECT_EQ(1, typedStatus);
    EXPECT_EQ("scripts/relative.wbt:5: 3001: FileSize - the file missing.txt does not exist\n", typedErr);
}

// The script blocks (```wbt) of a Markdown text, each without its fences.
std::vector<std::string> ScriptBlocks(const std::string &markdown) {
    std::vector<std::string> blocks;
    const std::string open = "```wbt\n", close = "\n```\n";
    for (size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        size_t start = at + open.size(), end = markdown.find(close, start);
        if (end == std::string::npos) break;
        blocks.push_back(markdown.substr(start, end + 1 - start));
        at = end + close.size();
    }
    return blocks;
}

// Every script the reference prints runs in the tests above: each example appears whole, and every other
// script block is a run of whole lines of one of them.
TEST(Reference, PrintsOnlyScriptsTheTestsRun) {
    std::string reference = ReadFileText(std::string(KOVRA_SOURCE_DIR) + "\\docs\\reference.md");
    std::vector<std::string> blocks = ScriptBlocks(reference);
    ASSERT_FALSE(blocks.empty());
    std::vector<std::string> examples;
    for (const char *name : {"drop_folder.wbt", "complete_files.wbt", "several_folders.wbt", "bounded_wait.wbt"}) {
        examples.push_back(ReadFileText(Example(name)));
        ASSERT_FALSE(examples.back().empty()) << name;
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), examples.back()), blocks.end()) << name << " is not in the reference as it is";
    }
    for (const std::string &block : blocks) {
        bool found = false;
        for (const std::string &example : examples) found = found || ("\n" + example).find("\n" + block) != std::string::npos;
        EXPECT_TRUE(found) << "this block is not taken from an example:\n" << block;
    }
}

}  // namespace
