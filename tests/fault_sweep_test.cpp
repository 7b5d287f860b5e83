// Fault sweep through the shipped DLL: one scenario that uses every script function, run once to count its
// allocations, host strings and failing system calls, then again with each of them made to fail in turn.
// Every run must give the documented outcome where the fault hits, behave by the rules afterwards, report
// no change twice and leave no block or handle behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "host.h"

namespace {

const char kModule[] = "Kovra34i.dll";
const unsigned long long kBigSize = 3221225472ull;  // 3 GiB: reported as decimal text
const DWORD kSettleMs = 60;        // lets a round's notifications fire before its first wait
const int kFirstWaitMs = 3000;     // bounds the first wait of a round; it returns once the rescan is done
const int kDrainLimit = 60;        // more waits than a round can need
const int kSampleLimit = 30;       // a family that takes samples fails this many of its calls
const char kZeroTime[] = "0000:00:00:00:00:00";
const int kFillers = 100;          // enough entries that round 2's two names are cheaper to look up than a walk

// ---- The families of faults ----

enum FamilyKind { kAllocation, kHostString, kSystemCall };

struct Family {
    const char *name;
    FamilyKind kind;
    HostHook hook;
    DWORD error;
    bool sampled;  // one call per directory entry: a spread of them is enough
    int replacementFails;  // with a failing re-arm: this FindFirstChangeNotificationA call fails too (0: none)
    int fillers;     // files added to the first directory, so that a rescan of two names looks just them up
    int onlyRound;   // fail only the calls of this round's waits (0: every call)
    // The wait's check of the watched folders, once a second, makes these calls too: how many a run makes
    // depends on how many seconds its waits take, so a fault past a run's last call may go unreached.
    bool timed;
};

const Family kFamilies[] = {  // replacementFails is 0 where not given
    {"Allocations", kAllocation, kHookGlobalAlloc, 0, false},
    {"HostStrings", kHostString, kHookCount, 0, false},
    {"GetFullPathNameA", kSystemCall, kHookGetFullPathNameA, 123, false},
    {"FindFirstFileA", kSystemCall, kHookFindFirstFile, ERROR_PATH_NOT_FOUND, false},
    {"FindNextFileA", kSystemCall, kHookFindNextFile, ERROR_ACCESS_DENIED, true},
    {"FindFirstChangeNotificationA", kSystemCall, kHookFindFirstChangeNotificationA, 87, false},
    {"FindNextChangeNotification", kSystemCall, kHookFindNextChangeNotification, ERROR_INVALID_HANDLE, false},
    // The replacement of a notification that cannot be re-armed fails too: the directory is polled. The
    // four KovraOpen calls make the first four notifications.
    {"FindNextChangeNotificationNoReplacement", kSystemCall, kHookFindNextChangeNotification, ERROR_INVALID_HANDLE,
     false, 5},
    {"MsgWaitForMultipleObjects", kSystemCall, kHookMsgWaitForMultipleObjects, ERROR_INVALID_HANDLE, false, 0, 0, 0, true},
    {"FileTimeToLocalFileTime", kSystemCall, kHookFileTimeToLocalFileTime, ERROR_INVALID_PARAMETER, false},
    {"FileTimeToSystemTime", kSystemCall, kHookFileTimeToSystemTime, ERROR_INVALID_PARAMETER, false},
    // The change journal: a directory whose journal cannot be opened or read is watched by its notification
    // and rescanned whole, with no message and nothing lost.
    {"JournalCreateFileA", kSystemCall, kHookCreateFileA, ERROR_ACCESS_DENIED, false, 0, kFillers, 0, true},
    {"JournalCreateEventA", kSystemCall, kHookCreateEventA, ERROR_NOT_ENOUGH_MEMORY, false, 0, kFillers},
    {"JournalReadDirectoryChangesW", kSystemCall, kHookReadDirectoryChangesW, ERROR_INVALID_FUNCTION, false, 0, kFillers},
    {"JournalGetOverlappedResult", kSystemCall, kHookGetOverlappedResult, ERROR_INVALID_PARAMETER, false, 0, kFillers},
    // Every allocation, search and host string of a rescan that looks up just the names the journal gave.
    {"JournalLookupAllocations", kAllocation, kHookGlobalAlloc, 0, false, 0, kFillers, 2},
    {"JournalLookupHostStrings", kHostString, kHookCount, 0, false, 0, kFillers, 2},
    {"JournalLookupFindFirstFileA", kSystemCall, kHookFindFirstFile, ERROR_ACCESS_DENIED, false, 0, kFillers, 2},
};

int CountOf(const Family &f) {
    switch (f.kind) {
    case kAllocation: return HostAllocations();
    case kHostString: return HostStringServiceCalls();
    default: return HostCalls(f.hook);
    }
}

void Arm(const Family &f, int nth) {
    if (nth <= 0) return;
    switch (f.kind) {
    case kAllocation: HostFailAllocationAt(nth); break;
    case kHostString: HostFailStringServiceAt(nth); break;
    default: HostFailCall(f.hook, nth, f.error);
    }
    if (f.replacementFails) HostFailCall(kHookFindFirstChangeNotificationA, f.replacementFails, 87);
}

bool Is(const Family &f, HostHook hook) { return f.kind == kSystemCall && f.hook == hook; }
bool IsSearch(const Family &f) { return Is(f, kHookFindFirstFile) || Is(f, kHookFindNextFile); }
bool IsJournalCall(const Family &f) {
    return Is(f, kHookCreateFileA) || Is(f, kHookCreateEventA) || Is(f, kHookReadDirectoryChangesW) ||
           Is(f, kHookGetOverlappedResult);
}

// ---- The scenario's tree ----

// Directories as KovraOpen receives them, relative to the scratch root.
struct WatchedDir {
    const char *path;
    int subdirs;
    const char *include;
    const char *exclude;
    bool journal;  // false: its journal is refused, so that its notification is waited on and re-armed
};
const WatchedDir kDirs[] = {
    {"a", 1, "*.txt | *.bin", "skip*", true},
    {"b", 0, "", "*.log", true},
    {"b", 0, "", "*.log", true},  // the same directory twice: its changes come in pairs
    {"c\\", 0, "*.BIN", "", false},
};
const char kMissingDir[] = "missing";

enum Op { kCreate, kAppend, kSparse, kMkdir };
struct FileOp {
    int round;  // 0 before the first KovraOpen
    Op op;
    const char *path;
};
const FileOp kOps[] = {
    {0, kMkdir, "a"},               {0, kMkdir, "b"},                {0, kMkdir, "c"},
    {0, kCreate, "a\\pre.txt"},     {0, kCreate, "a\\keep.txt"},     {0, kCreate, "a\\skip1.txt"},
    {0, kMkdir, "a\\sub"},          {0, kCreate, "a\\sub\\deep.txt"}, {0, kCreate, "a\\sub\\still.bin"},
    {0, kCreate, "b\\old.dat"},     {0, kCreate, "b\\same.dat"},     {0, kMkdir, "b\\sub"},
    {0, kCreate, "b\\sub\\x.txt"},  {0, kCreate, "c\\old.bin"},
    // Round 1: new and modified files, a new subdirectory, files the masks or the flag keep out, 3 GiB.
    {1, kCreate, "a\\new1.txt"},    {1, kAppend, "a\\pre.txt"},      {1, kAppend, "a\\sub\\deep.txt"},
    {1, kMkdir, "a\\sub2"},         {1, kCreate, "a\\sub2\\n.txt"},  {1, kCreate, "a\\skip2.txt"},
    {1, kCreate, "a\\z.log"},       {1, kCreate, "b\\new.dat"},      {1, kAppend, "b\\old.dat"},
    {1, kCreate, "b\\x.log"},       {1, kCreate, "b\\sub\\y.txt"},   {1, kSparse, "c\\big.bin"},
    {1, kCreate, "c\\small.bin"},
    // Round 2: changes in the first directory only, so that the others are rescanned only if still flagged.
    {2, kCreate, "a\\r2.txt"},      {2, kCreate, "a\\sub\\r2.bin"},
    // Round 3, only after a fault in a wait: wakes every directory once more.
    {3, kCreate, "a\\r3.txt"},      {3, kCreate, "b\\r3.dat"},       {3, kAppend, "b\\same.dat"},
    {3, kCreate, "c\\r3.bin"},
};

struct Change {
    int round = 0;  // 0: never changed after the first snapshot
    int isNew = 0;
};

// The change each file undergoes, by relative path.
std::map<std::string, Change> ExpectedChanges() {
    std::map<std::string, Change> changes;
    std::map<std::string, bool> exists;
    for (const FileOp &op : kOps) {
        if (op.op == kMkdir) continue;
        if (op.round > 0) changes[op.path] = Change{op.round, exists[op.path] ? 0 : 1};
        exists[op.path] = true;
    }
    return changes;
}

void AddFillers(const std::string &root, int count) {
    for (int i = 0; i < count; i++) WriteTextFile(root + "\\a\\fill" + std::to_string(i) + ".txt", "filler\n");
}

void Apply(const std::string &root, int round) {
    for (const FileOp &op : kOps) {
        if (op.round != round) continue;
        std::string path = root + "\\" + op.path;
        switch (op.op) {
        case kCreate: WriteTextFile(path, std::string(op.path) + "\n"); break;
        case kAppend: AppendTextFile(path, "more\n"); break;
        case kSparse: SetFileSizeTo(path, kBigSize); break;
        case kMkdir: MakeDirectory(path); break;
        }
    }
}

bool MatchPattern(const char *name, const char *pattern) {
    if (!*pattern) return !*name;
    if (*pattern == '*') return MatchPattern(name, pattern + 1) || (*name && MatchPattern(name + 1, pattern));
    if (!*name) return false;
    if (*pattern != '?' && tolower((unsigned char)*pattern) != tolower((unsigned char)*name)) return false;
    return MatchPattern(name + 1, pattern + 1);
}

std::vector<std::string> Patterns(const char *text) {
    std::vector<std::string> patterns;
    std::string item;
    for (const char *p = text;; p++) {
        if (!*p || *p == '|' || *p == '\t') {
            size_t first = item.find_first_not_of(' '), last = item.find_last_not_of(' ');
            if (first != std::string::npos) patterns.push_back(item.substr(first, last - first + 1));
            item.clear();
            if (!*p) return patterns;
        } else {
            item += *p;
        }
    }
}

bool MatchesAny(const std::string &name, const char *text) {
    for (const std::string &p : Patterns(text))
        if (MatchPattern(name.c_str(), p.c_str())) return true;
    return false;
}

// Whether a directory opened as the watch describes reports changes of the file at relative path rel.
bool Sees(const WatchedDir &watch, const std::string &rel) {
    std::string dir = watch.path;
    if (dir.back() != '\\') dir += '\\';
    if (rel.compare(0, dir.size(), dir) != 0) return false;
    std::string inside = rel.substr(dir.size());
    size_t slash = inside.rfind('\\');
    if (slash != std::string::npos && !watch.subdirs) return false;
    std::string name = slash == std::string::npos ? inside : inside.substr(slash + 1);
    bool included = Patterns(watch.include).empty() || MatchesAny(name, watch.include);
    return included && !MatchesAny(name, watch.exclude);
}

struct FileState {
    unsigned long long size, created, written;
};

void ListTree(const std::string &root, const std::string &rel, std::map<std::string, FileState> *files) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((root + "\\" + rel + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListTree(root, rel + name + "\\", files);
            continue;
        }
        FileState s;
        s.size = (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
        s.created = (unsigned long long)data.ftCreationTime.dwHighDateTime << 32 | data.ftCreationTime.dwLowDateTime;
        s.written = (unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
        (*files)[rel + name] = s;
    } while (FindNextFileA(search, &data));
    FindClose(search);
}

// Whether the DLL searched for exactly this pattern since the counters were reset.
bool SearchedFor(const std::string &pattern) {
    for (const std::string &p : HostSearchPatterns())
        if (p == pattern) return true;
    return false;
}

// ---- One run of the scenario ----

struct Report {
    int round = 0;      // the round whose rescan found it
    std::string path;   // full path as reported
    bool array = false;
    int isNew = 0;
    std::string size, created, written;
    int zeroedElement = 0;  // 3 or 4 when a time conversion was made to fail for this report
};

struct OpenedDir {
    const WatchedDir *watch;
    bool searchFault;  // a search of its first snapshot was made to fail: files may be missing from it
};

class ScenarioRun {
public:
    ScenarioRun(const Family &family, int target) : family_(family), target_(target) {}

    // Runs the scenario; afterwards problems() lists every deviation from the rules.
    void Execute();

    bool fired() const { return fired_; }
    bool leaked() const { return leaked_; }
    int calls() const { return calls_; }  // the family's calls in the whole run
    int callsBefore(int round) const { return roundCalls_[round][0]; }  // before that round's waits
    int callsAfter(int round) const { return roundCalls_[round][1]; }   // after them
    bool lookedUp() const { return lookedUp_; }  // round 2 looked its names up instead of walking
    const std::vector<std::string> &problems() const { return problems_; }

private:
    const Family &family_;
    int target_;  // the family's call that fails, counted from the load; 0 for none
    std::string root_;
    int before_ = 0;
    bool fired_ = false, leaked_ = false;
    int calls_ = 0;
    int roundCalls_[5][2] = {};
    bool lookedUp_ = false;
    std::vector<std::string> problems_;
    std::vector<OpenedDir> opened_;
    std::vector<Report> reports_;
    std::map<std::string, FileState> states_[5];  // the tree after each round's writes
    bool skipped_[5] = {};
    bool waitSearchFault_ = false;  // a rescan's search failed: stored entries may come back as new
    bool lossy_ = false;            // an allocation failed in a rescan: its changes may be lost
    int delayRound_ = 0;            // a fault in this round's waits may hold its changes to the next round
    bool repeatDue_ = false;        // a 1013 in a change report: the next wait gives that change again
    int round_ = 0;

    void Problem(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Begin() { before_ = CountOf(family_); }
    // The fault's position among this step's calls of the family (1 = first), or 0 when it did not hit here.
    int HitIndex() {
        int after = CountOf(family_);
        bool hit = target_ > 0 && before_ < target_ && target_ <= after;
        if (hit) fired_ = true;
        return hit ? target_ - before_ : 0;
    }
    void Expect(const HostResult &r, int status, const std::string &text, const char *step);
    bool CreateInstance();
    void OpenDirectory(const WatchedDir &watch);
    void OpenMissingDirectory();
    int WaitOnce(int timeout, int arrayFlag, bool firstOfRound, bool *hit);
    void WaitPhase(int firstArrayFlag);
    int DeadlineOf(int changeRound) const;
    bool AnyOpenSees(int round) const;
    void CheckReports();
    void Finish();
};

void ScenarioRun::Problem(const char *format, ...) {
    if (problems_.size() >= 20) return;  // the first ones tell the story
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    problems_.push_back(text);
}

void ScenarioRun::Expect(const HostResult &r, int status, const std::string &text, const char *step) {
    if (r.callbacks != 1) Problem("%s: %d result callbacks", step, r.callbacks);
    if (r.status != status || r.value.type != kHostTypeString || r.value.text != text)
        Problem("%s: status %d \"%s\", expected %d \"%s\"", step, r.status, r.value.text.c_str(), status, text.c_str());
}

bool ScenarioRun::CreateInstance() {
    char buffer[64];
    memset(buffer, kHostFill, sizeof buffer);
    Begin();
    int32_t created = HostCreateInstance(buffer, sizeof buffer);
    if (HitIndex()) {
        if (created != -1 || strncmp(buffer, "1999: ", 6) != 0)
            Problem("request -1 without memory: returned %d, buffer \"%.20s\"", created, buffer);
        return false;
    }
    if (created != 9) {
        Problem("request -1 returned %d", created);
        return false;
    }
    if (!HostReadTable()) Problem("the extender table could not be read");
    return true;
}

void ScenarioRun::OpenDirectory(const WatchedDir &watch) {
    std::string text = root_ + "\\" + watch.path;
    if (!watch.journal) HostFailCall(kHookCreateFileA, 1, ERROR_NOT_SUPPORTED);
    Begin();
    HostResult r = HostCall("kovraopen", {text, watch.subdirs, watch.include, watch.exclude});
    int hit = HitIndex();
    bool opens = true, searchFault = false;
    if (hit && family_.kind == kAllocation) {
        Expect(r, -3, "1999: Not enough memory.", "KovraOpen without memory");
        opens = false;
    } else if (hit && Is(family_, kHookGetFullPathNameA)) {
        Expect(r, -1, "1010: An error (#123) occured looking for a directory: " + text, "KovraOpen, path not resolved");
        opens = false;
    } else if (hit == 1 && Is(family_, kHookFindFirstFile)) {
        Expect(r, -1, "1005: Directory does not exist.. " + text, "KovraOpen, probe failed");
        opens = false;
    } else if (hit && Is(family_, kHookFindFirstChangeNotificationA)) {
        Expect(r, -1, "1008: Error #87 from FindFirstChangeNotification for: " + text, "KovraOpen, no notification");
        opens = false;
    } else if (family_.replacementFails && r.status == -1 &&
               HostCalls(kHookFindFirstChangeNotificationA) == family_.replacementFails) {
        // No re-arm failed before this KovraOpen, so the replacement's fault met its notification instead.
        Expect(r, -1, "1008: Error #87 from FindFirstChangeNotification for: " + text, "KovraOpen, no notification");
        opens = false;
    } else if (hit && IsSearch(family_)) {
        searchFault = true;  // a search of the first snapshot failed: that part of the tree is left out
    } else if (hit && IsJournalCall(family_)) {
        // The directory is watched without a journal.
    } else if (hit) {
        Problem("KovraOpen %s: a %s fault hit it (call %d of the step)", watch.path, family_.name, hit);
    }
    if (opens && (r.status != 0 || r.value.type != kHostTypeInteger || r.value.integer != 1))
        Problem("KovraOpen %s: status %d \"%s\", expected 1", watch.path, r.status, r.value.text.c_str());
    if (opens) opened_.push_back(OpenedDir{&watch, searchFault});
}

void ScenarioRun::OpenMissingDirectory() {
    std::string text = root_ + "\\" + kMissingDir;
    Begin();
    HostResult r = HostCall("kovraopen", {text, 1, "", ""});
    int hit = HitIndex();
    if (hit && Is(family_, kHookGetFullPathNameA))
        Expect(r, -1, "1010: An error (#123) occured looking for a directory: " + text, "KovraOpen missing, path not resolved");
    else if (!hit || (hit == 1 && Is(family_, kHookFindFirstFile)))
        Expect(r, -1, "1005: Directory does not exist.. " + text, "KovraOpen missing");
    else
        Problem("KovraOpen missing: a %s fault hit it (call %d of the step)", family_.name, hit);
}

// One KovraWait. Returns 1 for a change, 0 for the empty report, -1 for an error; *hit tells whether the
// fault hit this call.
int ScenarioRun::WaitOnce(int timeout, int arrayFlag, bool firstOfRound, bool *hit) {
    char step[64];
    snprintf(step, sizeof step, "round %d KovraWait(%d, %d)", round_, timeout, arrayFlag);
    Begin();
    HostResult r = HostCall("kovrawait", {timeout, arrayFlag});
    int index = HitIndex();
    *hit = index > 0;
    if (getenv("KOVRA_SWEEP_TRACE"))
        printf("  %5lu ms %s: fault call %d, status %d, type %d \"%s\"%s\n", GetTickCount() % 100000, step, index, r.status, r.value.type,
               r.value.text.c_str(), r.elements.empty() ? "" : (" " + r.elements[0].text).c_str());
    bool repeatDue = repeatDue_;
    repeatDue_ = false;
    if (r.callbacks != 1) Problem("%s: %d result callbacks", step, r.callbacks);
    if (r.status != 0) {
        if (index && family_.kind == kAllocation) {
            Expect(r, -3, "1999: Not enough memory.", step);
            lossy_ = true;
            delayRound_ = round_;
        } else if (index && family_.kind == kHostString && arrayFlag) {
            Expect(r, -3, "1013: Winbatch Array processing error.", step);
            repeatDue_ = index >= 2;  // the path was made: this was a change, not the empty report
        } else {
            Problem("%s: status %d \"%s\" (%s fault %s)", step, r.status, r.value.text.c_str(), family_.name,
                    index ? "hit this call" : "not in this call");
        }
        if (repeatDue) Problem("%s: a failed host string was not followed by its change", step);
        return -1;
    }
    Report report;
    report.round = round_;
    report.array = arrayFlag != 0;
    if (index) {
        if (family_.kind == kAllocation || family_.kind == kHostString)
            Problem("%s: the %s fault hit this call (call %d of the step), but it succeeded", step, family_.name, index);
        if (IsSearch(family_)) waitSearchFault_ = true;
        if (Is(family_, kHookMsgWaitForMultipleObjects)) delayRound_ = round_;
        if (Is(family_, kHookFileTimeToLocalFileTime) || Is(family_, kHookFileTimeToSystemTime))
            report.zeroedElement = index == 1 ? 3 : 4;
    }
    if (!arrayFlag) {
        if (r.value.type != kHostTypeString) Problem("%s: string form gave type %d", step, r.value.type);
        report.path = r.value.text;
    } else {
        if (r.value.type != kHostTypeArray || r.elements.size() != 5) {
            Problem("%s: array form gave type %d with %u elements", step, r.value.type, (unsigned)r.elements.size());
            return -1;
        }
        const std::vector<HostItem> &e = r.elements;
        if (e[0].type != kHostTypeString) Problem("%s: element 0 of type %d", step, e[0].type);
        report.path = e[0].text;
        if (report.path.empty()) {
            for (int i = 1; i < 5; i++)
                if (e[i].type != kHostTypeInteger || e[i].integer != 0)
                    Problem("%s: empty report with element %d of type %d", step, i, e[i].type);
        } else {
            if (e[1].type != kHostTypeInteger || (e[1].integer != 0 && e[1].integer != 1))
                Problem("%s: new flag of type %d, value %d", step, e[1].type, e[1].integer);
            report.isNew = e[1].integer;
            report.size = e[2].type == kHostTypeInteger ? std::to_string(e[2].integer) : e[2].text;
            if (e[2].type == kHostTypeInteger && e[2].integer < 0) Problem("%s: negative integer size", step);
            if (e[2].type == kHostTypeString && std::stoull(e[2].text) <= 0x7FFFFFFFull)
                Problem("%s: size %s given as text", step, e[2].text.c_str());
            report.created = e[3].text;
            report.written = e[4].text;
            if (e[3].type != kHostTypeString || e[4].type != kHostTypeString)
                Problem("%s: time elements of types %d and %d", step, e[3].type, e[4].type);
        }
    }
    if (report.path.empty()) {
        if (repeatDue) Problem("%s: empty report after a failed host string of a change", step);
        if (report.zeroedElement) Problem("%s: a time conversion fault hit the empty report", step);
        return 0;
    }
    // The first wait of a round starts with an empty queue: a wait that fails ends with the empty report.
    if (index && firstOfRound && Is(family_, kHookMsgWaitForMultipleObjects))
        Problem("%s: MsgWaitForMultipleObjects failed (call %d of the step), yet the call went on and reported %s "
                "(a failed poll of the collection is taken for its end: monitor/wait.cpp)",
                step, index, report.path.c_str());
    reports_.push_back(report);
    return 1;
}

// The first wait of a round, then waits without time-out until one that no fault hit finds nothing.
void ScenarioRun::WaitPhase(int firstArrayFlag) {
    bool hit = false;
    int got = WaitOnce(kFirstWaitMs, firstArrayFlag, true, &hit);
    for (int i = 0; i < kDrainLimit; i++) {
        if (got == 0 && !hit) return;
        got = WaitOnce(0, i % 2, false, &hit);
    }
    Problem("round %d: the queue never ran empty", round_);
}

// The last round whose reports may still bring a change of the given round.
int ScenarioRun::DeadlineOf(int changeRound) const {
    if (waitSearchFault_) return round_;  // entries dropped by a failed search come back at a later rescan
    if (changeRound != delayRound_) return changeRound;
    int next = changeRound + 1;
    while (next < round_ && skipped_[next]) next++;
    return next;
}

bool ScenarioRun::AnyOpenSees(int round) const {
    for (const FileOp &op : kOps)
        for (const OpenedDir &d : opened_)
            if (op.round == round && op.op != kMkdir && Sees(*d.watch, op.path)) return true;
    return false;
}

// Every report against the tree: right values, nothing spurious, nothing twice, nothing lost or late but
// what the fault may lose or hold back.
void ScenarioRun::CheckReports() {
    const std::map<std::string, FileState> &files = states_[round_];
    std::map<std::string, Change> changes = ExpectedChanges();
    std::string prefix = root_ + "\\";
    std::map<std::string, std::vector<const Report *>> byFile;
    for (const Report &r : reports_) {
        if (r.path.compare(0, prefix.size(), prefix) != 0 || !files.count(r.path.substr(prefix.size())))
            Problem("report of %s, which is no file of the tree", r.path.c_str());
        else
            byFile[r.path.substr(prefix.size())].push_back(&r);
    }
    std::map<std::string, int> late;  // reports missing by their deadline, lost ones included
    for (const auto &f : files) {
        const std::string &rel = f.first;
        const Change change = changes.count(rel) ? changes[rel] : Change();
        int expected = 0, mayComeBack = 0;
        for (const OpenedDir &d : opened_) {
            if (!Sees(*d.watch, rel)) continue;
            if (change.round > 0 && change.round <= round_ && !skipped_[change.round]) expected++;
            if (d.searchFault || waitSearchFault_) mayComeBack++;
        }
        const std::vector<const Report *> &got = byFile[rel];
        int inTime = 0;
        for (const Report *r : got) {
            if (change.round > 0 && r->round >= change.round && r->round <= DeadlineOf(change.round)) inTime++;
            bool comesBack = mayComeBack > 0 && r->isNew == 1;
            if (change.round > 0 && r->round < change.round && !comesBack)
                Problem("%s reported in round %d, before its change in round %d", rel.c_str(), r->round, change.round);
            bool flagOk = (expected > 0 && r->isNew == change.isNew) || (mayComeBack > 0 && r->isNew == 1);
            if (!r->array) continue;
            if (!flagOk) Problem("%s reported with new flag %d", rel.c_str(), r->isNew);
            // A report carries the file as its round's rescan found it.
            const FileState &s = states_[r->round].count(rel) ? states_[r->round].at(rel) : f.second;
            if (r->size != std::to_string(s.size)) Problem("%s reported with size %s, not %llu", rel.c_str(), r->size.c_str(), s.size);
            std::string created = r->zeroedElement == 3 ? kZeroTime : LocalTimeText(s.created);
            std::string written = r->zeroedElement == 4 ? kZeroTime : LocalTimeText(s.written);
            if (r->created != created) Problem("%s: creation time %s, expected %s", rel.c_str(), r->created.c_str(), created.c_str());
            if (r->written != written) Problem("%s: last-write time %s, expected %s", rel.c_str(), r->written.c_str(), written.c_str());
        }
        int count = (int)got.size();
        if (count > expected + mayComeBack)
            Problem("%s reported %d times, expected %d%s", rel.c_str(), count, expected,
                    mayComeBack ? " (plus one per directory whose search failed)" : "");
        if (inTime < expected) late[rel] = expected - inTime;
    }
    if (late.empty()) return;
    // An allocation that fails in a rescan loses that change and the later ones of the same rescan, or,
    // in the fresh snapshot, holds that directory's changes back to its next notification. Either way
    // they belong to one directory, one report each; every other directory keeps its flag.
    bool oneDirectory = false;
    for (const OpenedDir &d : opened_) {
        bool all = true;
        for (const auto &m : late) all = all && m.second == 1 && Sees(*d.watch, m.first);
        oneDirectory = oneDirectory || all;
    }
    if (lossy_ && oneDirectory) return;
    for (const auto &m : late) {
        int got = (int)byFile[m.first].size();
        Problem("%s: %d report(s) lost or late (reported in rounds%s; the change came in round %d)", m.first.c_str(),
                m.second, got ? [&] {
                    std::string rounds;
                    for (const Report *r : byFile[m.first]) rounds += " " + std::to_string(r->round);
                    return rounds;
                }().c_str() : " none", changes[m.first].round);
    }
}

void ScenarioRun::Finish() {
    Begin();
    int32_t freed = HostFreeInstance();
    if (HitIndex()) Problem("a %s fault hit request -3", family_.name);
    if (freed != 1) Problem("request -3 returned %d", freed);
    int blocks = HostBlocksOutstanding(), searches = HostSearchHandlesOpen(), notifies = HostNotifyHandlesOpen();
    int files = HostFileHandlesOpen(), events = HostEventHandlesOpen();
    if (blocks || searches || notifies || files || events) {
        leaked_ = true;
        Problem("left behind: %d blocks, %d search handles, %d notification handles, %d journal handles, %d events",
                blocks, searches, notifies, files, events);
    }
    for (const std::string &v : HostViolations()) Problem("host: %s", v.c_str());
    calls_ = CountOf(family_);
}

void ScenarioRun::Execute() {
    if (!HostLoad(kModule)) {
        Problem("the DLL does not load");
        return;
    }
    HostClearViolations();
    HostResetCounters();
    Arm(family_, target_);
    root_ = MakeScratchDirectory();
    Apply(root_, 0);
    AddFillers(root_, family_.fillers);
    ListTree(root_, "", &states_[0]);

    if (CreateInstance()) {
        const struct {
            std::vector<HostArg> args;
            int32_t expected;  // 0: error 1003
        } versions[] = {{{}, 10100}, {{1}, 4}, {{2}, 5}, {{7}, 0}};
        for (const auto &v : versions) {
            HostResult r = HostCall("kovraversion", v.args);
            if (!v.expected) Expect(r, -1, "1003: Invalid parameter for xKovraVersion", "KovraVersion(7)");
            else if (r.status != 0 || r.value.type != kHostTypeInteger || r.value.integer != v.expected)
                Problem("KovraVersion: %d \"%s\", expected %d", r.value.integer, r.value.text.c_str(), v.expected);
        }
        Expect(HostCall("kovrawait", {0}), -1, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.",
               "KovraWait before KovraOpen");
        for (const WatchedDir &watch : kDirs) OpenDirectory(watch);
        OpenMissingDirectory();

        if (!opened_.empty()) {
            bool firedInWaits = false;
            for (round_ = 1; round_ <= 3; round_++) {
                // Round 3 only after a fault in the waits: it shows what that fault left flagged or dropped.
                // A round that no open directory would see is left out.
                skipped_[round_] = (round_ == 3 && !firedInWaits) || !AnyOpenSees(round_);
                if (skipped_[round_]) {
                    states_[round_] = states_[round_ - 1];
                    continue;
                }
                int firedBefore = fired_;
                Apply(root_, round_);
                ListTree(root_, "", &states_[round_]);
                Sleep(kSettleMs);
                roundCalls_[round_][0] = CountOf(family_);
                WaitPhase(round_ == 1 ? 1 : 0);
                roundCalls_[round_][1] = CountOf(family_);
                if (round_ == 2) lookedUp_ = SearchedFor(root_ + "\\a\\r2.txt");
                firedInWaits = firedInWaits || (fired_ && !firedBefore);
            }
            for (round_ = 3; round_ > 1 && skipped_[round_];) round_--;  // the last round that ran
            CheckReports();
        }

        Begin();
        HostResult closed = HostCall("kovraclose");
        if (closed.status != 0 || closed.value.type != kHostTypeInteger || closed.value.integer != 1)
            Problem("KovraClose: status %d \"%s\"", closed.status, closed.value.text.c_str());
        if (HitIndex()) Problem("a %s fault hit KovraClose", family_.name);
        Expect(HostCall("kovrawait", {0, 1}), -1, "1006: Can't call \"KovraWait\". You must call \"KovraOpen\" first.",
               "KovraWait after KovraClose");

        // Monitoring starts again after KovraClose, and request -3 tears down an open directory.
        size_t before = opened_.size();
        OpenDirectory(kDirs[1]);
        if (opened_.size() > before) {
            bool hit = false;
            round_ = 4;
            int got = WaitOnce(0, 1, false, &hit);
            if (got == 1) Problem("KovraWait after the new KovraOpen reported %s", reports_.back().path.c_str());
        }
    }
    Finish();
    HostClearFaults();
    HostUnload();
    RemoveTree(root_);
}

// The calls of a family to fail: all of them, or the first ten, the last five and an even spread between.
std::vector<int> Targets(int count, bool sampled) {
    std::vector<int> targets;
    if (!sampled || count <= kSampleLimit) {
        for (int k = 1; k <= count; k++) targets.push_back(k);
        return targets;
    }
    for (int k = 1; k <= 10; k++) targets.push_back(k);
    int middle = kSampleLimit - 15;
    for (int i = 1; i <= middle; i++) targets.push_back(10 + i * (count - 15) / (middle + 1));
    for (int k = count - 4; k <= count; k++) targets.push_back(k);
    return targets;
}

const Family &FamilyNamed(const char *name) {
    for (const Family &f : kFamilies)
        if (strcmp(f.name, name) == 0) return f;
    ADD_FAILURE() << "no family " << name;
    return kFamilies[0];
}

// Counts the family's calls in a run without faults, then fails each of them in a run of its own.
void Sweep(const Family &family) {
    ScenarioRun baseline(family, 0);
    baseline.Execute();
    for (const std::string &p : baseline.problems()) ADD_FAILURE() << "run without a fault: " << p;
    ASSERT_GT(baseline.calls(), 0) << "the scenario makes no " << family.name << " call";

    if (family.fillers) EXPECT_TRUE(baseline.lookedUp()) << "round 2 walked the tree instead of looking up its names";
    std::vector<int> targets = Targets(baseline.calls(), family.sampled);
    if (family.onlyRound) {
        targets.clear();
        for (int k = baseline.callsBefore(family.onlyRound) + 1; k <= baseline.callsAfter(family.onlyRound); k++)
            targets.push_back(k);
        EXPECT_FALSE(targets.empty()) << "round " << family.onlyRound << " makes no " << family.name << " call";
    }
    int injected = 0, missed = 0, leaks = 0, failed = 0;
    std::string unreached;
    for (int k : targets) {
        if (getenv("KOVRA_SWEEP_TRACE")) printf("%s call %d:\n", family.name, k);
        ScenarioRun run(family, k);
        run.Execute();
        if (run.fired()) {
            injected++;
        } else {
            missed++;
            unreached += " " + std::to_string(k) + " (of " + std::to_string(run.calls()) + ")";
            // Until its fault hits, a run makes the calls of a run without one: a fault it never reached
            // lies past its last call, or it hit a step that the sweep does not watch.
            EXPECT_LT(run.calls(), k) << family.name << " call " << k << " was made in a step the sweep does not watch";
        }
        if (run.leaked()) leaks++;
        if (run.problems().empty()) continue;
        failed++;
        std::string all;
        for (const std::string &p : run.problems()) all += "\n  " + p;
        ADD_FAILURE() << family.name << " call " << k << " of " << baseline.calls() << " failing:" << all;
    }
    printf("fault sweep %s: %d calls in the scenario, %d faults injected, %d not reached, %d leaks found, "
           "%d runs with problems\n", family.name, baseline.calls(), injected, missed, leaks, failed);
    EXPECT_EQ(leaks, 0);
    // Each round's changes have settled before its first wait, so every run makes the calls that the run
    // without a fault counted, and every fault is reached; where a second more or less of waiting changes
    // the count, the few last ones may not be.
    if (family.timed) EXPECT_LE(missed, 3) << "faults not reached, with the calls of their runs:" << unreached;
    else EXPECT_EQ(missed, 0) << "faults not reached, with the calls of their runs:" << unreached;
}

// One test per family, so that each runs and reports on its own.
#define SWEEP_TEST(family) \
    TEST(FaultSweep, family) { Sweep(FamilyNamed(#family)); }

SWEEP_TEST(Allocations)
SWEEP_TEST(HostStrings)
SWEEP_TEST(GetFullPathNameA)
SWEEP_TEST(FindFirstFileA)
SWEEP_TEST(FindNextFileA)
SWEEP_TEST(FindFirstChangeNotificationA)
SWEEP_TEST(FindNextChangeNotification)
SWEEP_TEST(FindNextChangeNotificationNoReplacement)
SWEEP_TEST(MsgWaitForMultipleObjects)
SWEEP_TEST(FileTimeToLocalFileTime)
SWEEP_TEST(FileTimeToSystemTime)
SWEEP_TEST(JournalCreateFileA)
SWEEP_TEST(JournalCreateEventA)
SWEEP_TEST(JournalReadDirectoryChangesW)
SWEEP_TEST(JournalGetOverlappedResult)
SWEEP_TEST(JournalLookupAllocations)
SWEEP_TEST(JournalLookupHostStrings)
SWEEP_TEST(JournalLookupFindFirstFileA)

}  // namespace
