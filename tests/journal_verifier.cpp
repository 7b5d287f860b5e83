// Follows the DLL's directories step by step and judges each step against the test's own walks.
#include "journal_verifier.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <set>
#include <tuple>

#include "files.h"
#include "host.h"
#include "interface/instance.h"
#include "monitor/dirset.h"
#include "monitor_fixture.h"

namespace {

// One report as KovraWait handed it over in array form, or as a difference of two snapshots must give it.
struct Report {
    std::string path, size, creation, lastWrite;
    int isNew;
    bool operator<(const Report &o) const {
        return std::tie(path, isNew, size, creation, lastWrite) < std::tie(o.path, o.isNew, o.size, o.creation, o.lastWrite);
    }
};

std::string Describe(const Report &r) {
    return r.path + " new " + std::to_string(r.isNew) + " size " + r.size + " " + r.creation + " " + r.lastWrite;
}

Report ReportOf(const std::string &root, const Entry &e, int isNew) {
    return Report{root + e.name, std::to_string(e.size), LocalTimeText(e.creationTime), LocalTimeText(e.lastWriteTime), isNew};
}

// What a rescan of the whole tree must queue between two walks: each new name, and each name whose last-write
// time differs. Names that fold alike are paired in the order the walks found them, first with first.
std::vector<Report> Differences(const std::string &root, const Snapshot &before, const Snapshot &after) {
    std::multimap<std::string, const Entry *> old;
    for (const Entry &e : before) old.emplace(FoldedName(e.name), &e);
    std::vector<Report> reports;
    for (const Entry &e : after) {
        auto found = old.find(FoldedName(e.name));
        if (found == old.end()) {
            reports.push_back(ReportOf(root, e, 1));
            continue;
        }
        if (found->second->lastWriteTime != e.lastWriteTime) reports.push_back(ReportOf(root, e, 0));
        old.erase(found);
    }
    return reports;
}

}  // namespace

bool StartsWithNoCase(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && lstrcmpiA(text.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0;
}

void Verifier::Watch(const std::string &directory, int subdirs, const std::string &include, const std::string &exclude) {
    EXPECT_OPENED(HostCall("kovraopen", {directory, subdirs, include, exclude}));
    ExtenderInstance *instance = DllInstance();
    watches_.push_back(WatchedTree{instance->dirs[instance->dirCount - 1]->rootPath, subdirs, include, exclude});
    roots_.push_back(watches_.back().root);
    previous_.push_back(WalkTree(watches_.back()));
    HostResetCounters();
}

StepResult Verifier::Step() {
    StepResult result;
    ExtenderInstance *instance = DllInstance();
    std::vector<Snapshot> next;
    std::multiset<Report> expected;
    for (size_t i = 0; i < roots_.size(); i++) {
        next.push_back(WalkTree(watches_[i]));
        for (const Report &r : Differences(roots_[i], previous_[i], next[i])) expected.insert(r);
    }
    result.expected = static_cast<int>(expected.size());

    std::multiset<Report> reported;
    for (int timeout = expected.empty() ? kQuietMs : kFirstReportMs;; timeout = kQuietMs) {
        HostResult r = HostCall("kovrawait", {timeout, 1});
        EXPECT_EQ(0, r.status) << MessageOf(r);
        if (r.elements.size() != 5 || r.elements[0].text.empty()) break;
        const std::vector<HostItem> &e = r.elements;
        std::string size = e[2].type == kHostTypeString ? e[2].text : std::to_string(e[2].integer);
        reported.insert(Report{e[0].text, size, e[3].text, e[4].text, e[1].integer});
    }
    result.reports = static_cast<int>(reported.size());
    for (auto r = expected.begin(); r != expected.end(); r = expected.upper_bound(*r)) {
        int missing = static_cast<int>(expected.count(*r)) - static_cast<int>(reported.count(*r));
        if (missing > 0) {
            result.lost += missing;
            if (result.firstProblem.empty()) result.firstProblem = "lost: " + Describe(*r);
        }
    }
    for (auto r = reported.begin(); r != reported.end(); r = reported.upper_bound(*r)) {
        int extra = static_cast<int>(reported.count(*r)) - static_cast<int>(expected.count(*r));
        if (extra > 0) {
            result.duplicated += extra;
            if (result.firstProblem.empty()) result.firstProblem = "not expected: " + Describe(*r);
        }
    }

    std::vector<std::string> patterns = HostSearchPatterns();
    result.searches = HostCalls(kHookFindFirstFile);
    for (size_t i = 0; i < roots_.size(); i++) {
        result.differences += CountDifferences(CopyList(instance->dirs[i]->snapshot), next[i], &result.firstProblem);
        switch (RescanKind(i, patterns)) {
        case 'F': result.full++; break;
        case 'P': result.partial++; break;
        }
    }
    previous_ = next;
    HostResetCounters();
    return result;
}

// 'F' when the DLL walked the directory's root during the step, 'P' when it searched only below it,
// ' ' when it did not search it at all. Searches under a longer root belong to that directory.
char Verifier::RescanKind(size_t i, const std::vector<std::string> &patterns) const {
    char kind = ' ';
    for (const std::string &p : patterns) {
        if (!StartsWithNoCase(p, roots_[i])) continue;
        bool deeper = false;
        for (size_t j = 0; j < roots_.size(); j++)
            deeper |= roots_[j].size() > roots_[i].size() && StartsWithNoCase(p, roots_[j]);
        if (deeper) continue;
        if (p.size() == roots_[i].size() + 1 && p.back() == '*') return 'F';
        kind = 'P';
    }
    return kind;
}
