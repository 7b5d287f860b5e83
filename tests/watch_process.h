// A kovrahost process started by a test, with its standard output and error in files the test reads while
// the process runs (or its standard output a pipe the test reads and may close): for the watch command's and
// the examples' tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "files.h"

// How a process is started; the defaults are a plain start from the test's own folder.
struct StartOptions {
    std::string directory;        // the process's current folder; empty: the test's own
    bool fromLinuxShell = false;  // KOVRA_LINUX_SHELL=1 in its environment, as scripts/run.sh sets it
    bool outputPipe = false;      // standard output is a pipe: the test reads it with ReadPipe, may close it
};

class KovrahostProcess {
public:
    explicit KovrahostProcess(const std::string &scratchDirectory);
    ~KovrahostProcess();  // ends the process if it still runs

    // Starts kovrahost.exe (beside the test program) with these arguments.
    bool Start(const std::vector<std::string> &args, const StartOptions &how = StartOptions());
    // Waits until standard output holds at least count lines, or standard error contains text.
    bool WaitForLines(size_t count, DWORD timeoutMs);
    bool WaitForError(const std::string &text, DWORD timeoutMs);
    // Waits for the end and gives the exit code; -1 when it did not end in time (it is then terminated).
    int Finish(DWORD timeoutMs);

    // With outputPipe: reads what the pipe holds until what came holds the text; false on time-out.
    bool ReadPipe(const std::string &text, DWORD timeoutMs);
    void ClosePipe();  // the reader of standard output goes away

    std::vector<std::string> OutLines() const;  // complete lines, without their line ends
    std::string Out() const;                    // the whole output, line ends as "\n"
    std::string RawOut() const;                 // the whole output as written
    std::string Err() const;

private:
    std::string outPath_, errPath_;
    PROCESS_INFORMATION process_{};
    bool piping_ = false;    // started with outputPipe
    HANDLE pipe_ = nullptr;  // the pipe's read end until ClosePipe
    std::string piped_;      // what came through it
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
