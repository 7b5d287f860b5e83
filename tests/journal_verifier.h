// Follows the DLL's directories step by step: after each step of changes it drains KovraWait and checks the
// stored snapshots against the test's own walks, and the reports against the differences of those walks,
// which are what a rescan of the whole tree reports.
#pragma once

#include <string>
#include <vector>

#include "snapshot_check.h"

const int kQuietMs = 500;        // a wait this long that returns nothing ends a drain
const int kFirstReportMs = 5000; // the longest a change may take to be reported

bool StartsWithNoCase(const std::string &text, const std::string &prefix);

// What one step of changes gave, summed over the directories.
struct StepResult {
    int reports = 0, expected = 0, differences = 0, lost = 0, duplicated = 0;
    int partial = 0, full = 0;       // rescans, told apart by the searches the DLL made
    int searches = 0;                // FindFirstFileA calls of the DLL during the step
    std::string firstProblem;
};

class Verifier {
public:
    // Opens a directory and takes its first expected snapshot.
    void Watch(const std::string &directory, int subdirs, const std::string &include = "", const std::string &exclude = "");

    // The changes of the step are done; the DLL has not yet waited for them.
    StepResult Step();

    const std::string &Root(size_t i) const { return roots_[i]; }

private:
    std::vector<WatchedTree> watches_;
    std::vector<std::string> roots_;
    std::vector<Snapshot> previous_;

    char RescanKind(size_t i, const std::vector<std::string> &patterns) const;
};
