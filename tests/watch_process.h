// A kovrahost process started by a test, with its standard output and error in files the test reads while
// the process runs: for the watch command's and the examples' tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "files.h"

class KovrahostProcess {
public:
    explicit KovrahostProcess(const std::string &scratchDirectory);
    ~KovrahostProcess();  // ends the process if it still runs

    // Starts kovrahost.exe (beside the test program) with these arguments.
    bool Start(const std::vector<std::string> &args);
    // Waits until standard output holds at least count lines, or standard error contains text.
    bool WaitForLines(size_t count, DWORD timeoutMs);
    bool WaitForError(const std::string &text, DWORD timeoutMs);
    // Waits for the end and gives the exit code; -1 when it did not end in time (it is then terminated).
    int Finish(DWORD timeoutMs);

    std::vector<std::string> OutLines() const;  // complete lines, without their line ends
    std::string Out() const;                    // the whole output, line ends as "\n"
    std::string Err() const;

private:
    std::string outPath_, errPath_;
    PROCESS_INFORMATION process_{};
};

// A scratch folder for the process's output files, with the folders a test watches below it.
class WatchedFolders : public ::testing::Test {
protected:
    std::string root, first, second, staging;
    void SetUp() override {
        root = MakeScratchDirectory();
        first = root + "\\first";
        second = root + "\\second";
        staging = root + "\\staging";
        ASSERT_TRUE(MakeDirectory(first) && MakeDirectory(second) && MakeDirectory(staging));
    }
    void TearDown() override { RemoveTree(root); }
};

// Runs kovrahost to its end (at most timeoutMs); gives the exit code and the two outputs.
int RunKovrahost(const std::string &scratchDirectory, const std::vector<std::string> &args, std::string *out,
                 std::string *err, DWORD timeoutMs = 30000);

// The creation and last-write times of a file as local texts; false when it cannot be read.
bool FileTimeTexts(const std::string &path, std::string *created, std::string *modified);
