// The examples of the reference, each run by `kovrahost run` against scratch folders that the test fills
// while the script waits, with its whole output checked; and the reference shows each one as it is.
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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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

// One step of a run: what the test does to the folders, then the lines the script must have printed by then.
struct Step {
    std::function<void()> act;
    std::function<std::vector<std::string>()> lines;  // computed after the act, when the files exist
};

class Examples : public WatchedFolders {
protected:
    // Runs the example with its arguments: waits for the first line, then takes the steps in turn, each
    // awaited before the next, and expects exit code 0, nothing on standard error and exactly these lines.
    void RunExample(const char *name, const std::vector<std::string> &args, const std::string &firstLine,
                    const std::vector<Step> &steps) {
        std::vector<std::string> command = {"run", Example(name)};
        command.insert(command.end(), args.begin(), args.end());
        KovrahostProcess p(root);
        ASSERT_TRUE(p.Start(command));
        ASSERT_TRUE(p.WaitForLines(1, kLineTimeoutMs)) << p.Err();
        std::vector<std::string> expected = {firstLine};
        for (const Step &step : steps) {
            step.act();
            std::vector<std::string> more = step.lines();
            expected.insert(expected.end(), more.begin(), more.end());
            ASSERT_TRUE(p.WaitForLines(expected.size(), kLineTimeoutMs)) << p.Out() << p.Err();
        }
        EXPECT_EQ(0, p.Finish(kExitTimeoutMs));
        EXPECT_EQ(expected, p.OutLines());
        EXPECT_EQ("", p.Err());
    }
};

TEST_F(Examples, DropFolderShowsArrivalsUntilStopTxt) {
    std::string f = first;
    RunExample("drop_folder.wbt", {f}, "Watching: " + f,
               {{[&] { WriteTextFile(f + "\\invoice.pdf", "pdf"); }, [&] { return std::vector<std::string>{"Arrived: " + f + "\\invoice.pdf"}; }},
                {[&] { AppendTextFile(f + "\\invoice.pdf", "more"); }, [&] { return std::vector<std::string>{"Arrived: " + f + "\\invoice.pdf"}; }},
                {[&] { WriteTextFile(f + "\\stop.txt", ""); },
                 [&] { return std::vector<std::string>{"Arrived: " + f + "\\stop.txt", "Done: stop.txt arrived"}; }}});
}

TEST_F(Examples, DropFolderWithoutAFolderShowsItsUsage) {
    std::string out, err;
    EXPECT_EQ(0, RunKovrahost(root, {"run", Example("drop_folder.wbt")}, &out, &err));
    EXPECT_EQ("Usage: drop_folder.wbt FOLDER\n", out);
    EXPECT_EQ("", err);
}

TEST_F(Examples, ProcessOnceTellsNewFilesFromWrittenOnes) {
    std::string f = first;
    RunExample("process_once.wbt", {f}, "Inbox: " + f,
               {{[&] { WriteTextFile(f + "\\orders.csv", "id,qty\n"); },
                 [&] { return std::vector<std::string>{"Processing: " + f + "\\orders.csv (7 bytes)"}; }},
                {[&] {
                     WriteTextFile(f + "\\notes.txt", "not a csv");
                     AppendTextFile(f + "\\orders.csv", "1,5\n");
                 }, [&] { return std::vector<std::string>{"Already processed: " + f + "\\orders.csv"}; }},
                {[&] { WriteTextFile(f + "\\stock.csv", "sku\n"); },
                 [&] { return std::vector<std::string>{"Processing: " + f + "\\stock.csv (4 bytes)"}; }}});
}

TEST_F(Examples, SeveralFoldersApplyEachFoldersMasks) {
    std::string a = first, b = second, st = staging;
    RunExample("several_folders.wbt", {a, b}, "Watching: " + a + " and " + b,
               {{[&] {
                     WriteTextFile(a + "\\picture.png", "png");
                     WriteTextFile(a + "\\report.txt", "report");
                 }, [&] { return std::vector<std::string>{"Changed: " + a + "\\report.txt"}; }},
                {[&] {
                     WriteTextFile(b + "\\draft.tmp", "tmp");
                     WriteTextFile(b + "\\~lock", "lock");
                     WriteTextFile(b + "\\data.bin", "bin");
                 }, [&] { return std::vector<std::string>{"Changed: " + b + "\\data.bin"}; }},
                // Made elsewhere and moved in, so the file is in place when the rename is noticed.
                {[&] {
                     MakeDirectory(st + "\\2024");
                     WriteTextFile(st + "\\2024\\summary.csv", "sum");
                     MoveFileA((st + "\\2024").c_str(), (a + "\\2024").c_str());
                 }, [&] { return std::vector<std::string>{"Changed: " + a + "\\2024\\summary.csv"}; }}});
}

TEST_F(Examples, BoundedWaitStopsAtTheFirstQuietWait) {
    std::string f = first;
    auto changed = [&](const std::string &name, const char *size) {
        std::string created, modified;
        FileTimeTexts(f + "\\" + name, &created, &modified);
        return "Changed: " + f + "\\" + name + ", " + size + " bytes, written " + modified;
    };
    RunExample("bounded_wait.wbt", {f}, "Watching: " + f,
               {{[&] { WriteTextFile(f + "\\one.txt", "1"); }, [&] { return std::vector<std::string>{changed("one.txt", "1")}; }},
                {[&] { WriteTextFile(f + "\\two.txt", "22"); },
                 [&] {
                     return std::vector<std::string>{changed("two.txt", "2"),
                                                     "Quiet: no change within 2 seconds after 2 changes"};
                 }}});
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
    for (const char *name : {"drop_folder.wbt", "process_once.wbt", "several_folders.wbt", "bounded_wait.wbt"}) {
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
