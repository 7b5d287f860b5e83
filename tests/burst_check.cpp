// The burst test's judge: the writer's log, the tree on disk, and the checks of every report against both.
#include "burst_check.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// The distance between the two epochs in units of 100 ns, the unit of a FILETIME.
const uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
const size_t kProblemsKept = 40;

// ---- The tree on disk ----

void ScanDirectory(const std::string &tree, const std::string &relative, DiskState *state) {
    WIN32_FIND_DATAA data;
    // relative is either empty or ends in a backslash, so the names join without a further
    // separator.
    HANDLE search = FindFirstFileA((tree + "\\" + relative + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = data.cFileName;
        // Following these two would make the recursion go round without end.
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ScanDirectory(tree, relative + name + "\\", state);
        } else {
            DiskFile file;
            // The cast comes before the shift, because a 32-bit value cannot be shifted by 32. A
            // high half of 1 and a low half of 0 make 4294967296.
            file.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
            file.lastWrite = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
            (*state)[relative + name] = file;
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
}

// ---- Masks, as the product documents them ----

bool MatchPattern(const char *name, const char *pattern) {
    // Name and pattern advance together, one character a turn, until a star is met; the star then
    // hands the rest to a recursive call.
    for (;; name++, pattern++) {
        if (*pattern == '*') {
            while (*pattern == '*') pattern++;
            if (!*pattern) return true;
            // The star may stand for any length, so the rest of the pattern is tried at each
            // position. For "a.txt.txt" and "*.txt" the try at the first dot fails with name left
            // over, and the one at the second dot succeeds.
            for (; *name; name++)
                if (MatchPattern(name, pattern)) return true;
            return MatchPattern(name, pattern);
        }
        // The pattern's end is tested before the name's, so that both ending together is a match.
        if (!*pattern) return !*name;
        if (!*name) return false;
        // A question mark takes exactly one character, since the end of the name was already
        // refused above.
        if (*pattern != '?' && tolower((unsigned char)*pattern) != tolower((unsigned char)*name)) return false;
    }
}

// Splits at bars and tabs, trims spaces around each mask and drops empty ones: "*.txt | *.log||"
// gives "*.txt" and "*.log". Spaces inside a mask stay.
std::vector<std::string> SplitMasks(const std::string &text) {
    std::vector<std::string> masks;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of("|\t", start);
        std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t first = item.find_first_not_of(' '), last = item.find_last_not_of(' ');
        if (first != std::string::npos) masks.push_back(item.substr(first, last - first + 1));
        if (end == std::string::npos) return masks;
        start = end + 1;
    }
}

bool MatchAny(const std::string &name, const std::string &text) {
    for (const std::string &mask : SplitMasks(text))
        if (MatchPattern(name.c_str(), mask.c_str())) return true;
    return false;
}

// ---- The history of one name in the tree ----

// An operation that left a file under the name (create, write, rename onto it), or took it away.
struct Event {
    int op;          // index in the log
    // True when the operation left a file under the name; false when it took the file away, and
    // then the fields below are 0 and mean nothing.
    bool onto;
    uint64_t lastWrite;
    uint64_t smallest, largest;  // the sizes a scan may see with this last-write time, half-written data included
};
// Keyed by path within the tree. Each list is in log order, which the matching of reports and the
// use of the last event both rely on.
typedef std::map<std::string, std::vector<Event>> History;

History BuildHistory(const std::vector<WriterOp> &ops) {
    History history;
    for (size_t i = 0; i < ops.size(); i++) {
        const WriterOp &op = ops[i];
        int index = static_cast<int>(i);
        // A scan can catch a file half written, so any size between the two counts: an append from
        // 100 to 250 bytes allows 100 to 250.
        uint64_t low = std::min(op.sizeBefore, op.sizeAfter), high = std::max(op.sizeBefore, op.sizeAfter);
        if (op.kind == "create" || op.kind == "write" || op.kind == "append" || op.kind == "overwrite") {
            history[op.path].push_back({index, true, op.lastWrite, low, high});
        } else if (op.kind == "rename") {
            // A rename is two events under one index: the old name loses its file and the new one
            // gains it. No data is being written, so only one size is possible.
            history[op.path].push_back({index, false, 0, 0, 0});
            history[op.target].push_back({index, true, op.lastWrite, op.sizeAfter, op.sizeAfter});
        } else if (op.kind == "delete") {
            history[op.path].push_back({index, false, 0, 0, 0});
        }
    }
    return history;
}

// The watch, if any, whose root the report path begins with (spelling counts: d8 and D8 are two watches).
struct Scope {
    // References, not copies: a Scope must not outlive what it was built from.
    const std::vector<BurstWatch> &watches;
    const DiskState &initial;

    std::string Physical(int watch, const std::string &name) const { return watches[watch].directory + "\\" + name; }

    // The name is relative to the watch, so a backslash in it means a subdirectory. The masks see
    // only the last part: "sub\a.txt" is judged as "a.txt".
    bool Covers(int watch, const std::string &name) const {
        const BurstWatch &w = watches[watch];
        size_t slash = name.rfind('\\');
        if (slash != std::string::npos && !w.subdirs) return false;
        return AdmittedByMasks(slash == std::string::npos ? name : name.substr(slash + 1), w.include, w.exclude);
    }
};

std::string Describe(const char *what, const BurstWatch &watch, const std::string &name, const std::string &detail) {
    return std::string(what) + " " + watch.spelled + "\\" + name + ": " + detail;
}

std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Only the text is capped; the callers raise their counters separately, so the figures stay exact
// after the list is full.
void Note(BurstFigures *figures, const std::string &line) {
    if (figures->problems.size() < kProblemsKept) figures->problems.push_back(line);
}

// Every report follows an operation onto its name that left that last-write time and a size the file could
// show with it, at most one report per such operation, in the order of the operations.
void JudgeEachReport(const Scope &scope, const History &history, const std::vector<BurstReport> &reports,
                     BurstFigures *figures) {
    // The log index of the operation that each watch's last matched report of a name was paired
    // with. The watch is in the key because two watches on one directory each owe their own
    // reports.
    std::map<std::pair<int, std::string>, int> lastMatched;
    for (const BurstReport &r : reports) {
        const BurstWatch &watch = scope.watches[r.watch];
        std::string detail = "new " + std::to_string(r.isNew) + ", size " + std::to_string(r.size) + ", time " + Hex(r.lastWrite);
        if (!scope.Covers(r.watch, r.name)) {
            figures->spurious++;
            Note(figures, Describe("spurious (outside masks or subdirectories)", watch, r.name, detail));
            continue;
        }
        std::pair<int, std::string> key(r.watch, r.name);
        // A file can be reported as modified only if the watch knew it: from the tree at the
        // start, or from an earlier report that matched.
        bool seenBefore = lastMatched.count(key) || scope.initial.count(scope.Physical(r.watch, r.name));
        if (!r.isNew && !seenBefore) {
            figures->spurious++;
            Note(figures, Describe("spurious (modified, but never in a snapshot)", watch, r.name, detail));
            continue;
        }
        auto found = history.find(scope.Physical(r.watch, r.name));
        // -1 lets the operation at index 0 match.
        int after = lastMatched.count(key) ? lastMatched[key] : -1;
        bool anyState = false;
        int match = -1;
        if (found != history.end()) {
            for (const Event &e : found->second) {
                if (!e.onto || e.lastWrite != r.lastWrite || r.size < e.smallest || r.size > e.largest) continue;
                // Remembers that the state did exist, which tells a duplicate from a report of
                // something that never was.
                anyState = true;
                // Takes the earliest operation not yet used, leaving later ones for later reports.
                // If operations 3 and 7 left the same state, the first report takes 3, the second
                // 7, and a third is counted as duplicated.
                if (e.op > after) {
                    match = e.op;
                    break;
                }
            }
        }
        if (match >= 0) {
            lastMatched[key] = match;
        } else if (anyState) {
            figures->duplicated++;
            Note(figures, Describe("duplicated", watch, r.name, detail));
        } else {
            figures->spurious++;
            Note(figures, Describe("spurious (no operation left this state)", watch, r.name, detail));
        }
    }
}

// The last report of every covered file that an operation touched carries its final last-write time and a
// size the file had with that time. A file whose operations all kept the time it had at KovraOpen needs none.
void JudgeFinalState(const Scope &scope, const History &history, const DiskState &final,
                     const std::vector<BurstReport> &reports, BurstFigures *figures) {
    std::map<std::pair<int, std::string>, const BurstReport *> last;
    // Later reports replace earlier ones, so the last one stays for each watch and name. The
    // pointers lead into reports, which must not change meanwhile.
    for (const BurstReport &r : reports) last[std::make_pair(r.watch, r.name)] = &r;
    for (int w = 0; w < static_cast<int>(scope.watches.size()); w++) {
        // The backslash keeps a watch on d1 from claiming the files of d10.
        std::string prefix = scope.watches[w].directory + "\\";
        for (const auto &file : final) {
            if (file.first.compare(0, prefix.size(), prefix) != 0) continue;
            std::string name = file.first.substr(prefix.size());
            auto found = history.find(file.first);
            if (!scope.Covers(w, name) || found == history.end()) continue;
            const std::vector<Event> &events = found->second;
            uint64_t smallest = ~0ull, largest = 0;
            bool reachesOpen = true;
            // Walks back over the latest events that share the final time and joins their size
            // ranges. With sizes 10 to 20 and then 20 to 30 at the final time, and an older time
            // before them, the range is 10 to 30. Removals are passed over, and the first older
            // time ends the walk.
            for (size_t i = events.size(); i-- > 0;) {
                if (!events[i].onto) continue;
                if (events[i].lastWrite != file.second.lastWrite) {
                    reachesOpen = false;
                    break;
                }
                smallest = std::min(smallest, events[i].smallest);
                largest = std::max(largest, events[i].largest);
            }
            auto before = scope.initial.find(file.first);
            // No event had another time and the file began with this one, so its last-write time
            // never showed a change.
            if (reachesOpen && before != scope.initial.end() && before->second.lastWrite == file.second.lastWrite) continue;
            auto report = last.find(std::make_pair(w, name));
            std::string detail = "final size " + std::to_string(file.second.size) + ", time " + Hex(file.second.lastWrite);
            if (report == last.end()) {
                figures->lost++;
                Note(figures, Describe("lost (never reported)", scope.watches[w], name, detail));
            } else if (report->second->lastWrite != file.second.lastWrite || report->second->size < smallest ||
                       report->second->size > largest) {
                figures->lost++;
                Note(figures, Describe("lost (last report is older)", scope.watches[w], name,
                                       detail + "; reported size " + std::to_string(report->second->size) + ", time " +
                                           Hex(report->second->lastWrite)));
            }
        }
    }
}

// The log must describe the disk: every file at the end as its last operation left it, and every file that
// no operation touched as it was at KovraOpen. A disagreement is a fault of the test, not of the extender.
void CheckLogAgainstDisk(const History &history, const DiskState &initial, const DiskState &final, BurstFigures *figures) {
    DiskState expected = initial;
    for (const auto &entry : history) {
        // An entry is made only by adding an event to it, so the list is not empty. Only the last
        // event matters for what should be on disk.
        const Event &e = entry.second.back();
        if (e.onto) expected[entry.first] = DiskFile{e.largest, e.lastWrite};
        else expected.erase(entry.first);
    }
    for (const auto &file : final) {
        auto want = expected.find(file.first);
        if (want != expected.end() && want->second.lastWrite == file.second.lastWrite && want->second.size == file.second.size)
            continue;
        figures->logFaults++;
        Note(figures, "the writer's log does not describe " + file.first + " as it is on disk");
    }
    // The loop above finds files that are unexpected or differ; this one finds those that are
    // expected but absent.
    for (const auto &file : expected) {
        if (final.count(file.first)) continue;
        figures->logFaults++;
        Note(figures, "the writer's log leaves " + file.first + ", which is not on disk");
    }
}

// Reports of the two watches on one directory that have an identical twin in the other.
void CountPairs(const std::vector<BurstWatch> &watches, const std::vector<BurstReport> &reports, BurstFigures *figures) {
    for (size_t a = 0; a < watches.size(); a++) {
        // Starting b after a takes each pair of watches once and never sets a watch against
        // itself.
        for (size_t b = a + 1; b < watches.size(); b++) {
            if (watches[a].directory != watches[b].directory) continue;
            // Everything in a report except its watch, so equal keys mean identical reports.
            typedef std::pair<std::string, std::pair<int, std::pair<uint64_t, uint64_t>>> Twin;
            std::map<Twin, int> countA, countB;
            for (const BurstReport &r : reports) {
                Twin twin(r.name, std::make_pair(r.isNew, std::make_pair(r.size, r.lastWrite)));
                if (r.watch == static_cast<int>(a)) countA[twin]++;
                if (r.watch == static_cast<int>(b)) countB[twin]++;
                if (r.watch == static_cast<int>(a) || r.watch == static_cast<int>(b)) figures->twiceOpenedReports++;
            }
            for (const auto &entry : countA) {
                auto other = countB.find(entry.first);
                // The smaller count is the number of pairs, and each pair is two reports: 3 in one
                // watch and 2 in the other give 4 paired out of 5.
                if (other != countB.end()) figures->paired += 2 * std::min(entry.second, other->second);
            }
        }
    }
}

}  // namespace

// The keys are paths relative to the tree, with backslashes; they must be spelled like the log's
// paths and the watches' directories to be found.
DiskState ScanTree(const std::string &tree) {
    DiskState state;
    ScanDirectory(tree, "", &state);
    return state;
}

// Returns true only if the closing "end" line was read, so a log cut short is told from a complete
// one. Operations read before that are in ops either way.
bool ReadWriterLog(const std::string &file, std::vector<WriterOp> *ops, std::string *summary) {
    FILE *log = fopen(file.c_str(), "r");
    if (!log) return false;
    char line[2048];
    bool ended = false;
    while (fgets(line, sizeof line, log)) {
        char *fields[6] = {};
        char *cursor = line;
        for (int i = 0; i < 6; i++) {
            fields[i] = cursor;
            // Cuts the line in place at each tab or newline. An empty field keeps its position,
            // and once the line is used up the remaining fields are empty strings, not null.
            cursor += strcspn(cursor, "\t\n");
            if (*cursor) *cursor++ = 0;
        }
        if (strcmp(fields[0], "end") == 0) {
            *summary = std::string(fields[1]) + ", " + fields[2] + ", " + fields[3];
            ended = true;
            break;
        }
        WriterOp op;
        op.kind = fields[0];
        op.path = fields[1];
        op.target = fields[2];
        // The log may write slashes, while the scanned tree uses backslashes.
        std::replace(op.path.begin(), op.path.end(), '/', '\\');
        std::replace(op.target.begin(), op.target.end(), '/', '\\');
        op.sizeBefore = strtoull(fields[3], nullptr, 10);
        op.sizeAfter = strtoull(fields[4], nullptr, 10);
        uint64_t nanoseconds = strtoull(fields[5], nullptr, 10);
        // 1000000250 ns become 10000002 units, to which the epoch is added. A logged 0 stays 0 and
        // does not turn into the epoch itself.
        op.lastWrite = nanoseconds ? nanoseconds / 100 + kUnixEpochAsFileTime : 0;  // Wine truncates to 100 ns
        ops->push_back(op);
    }
    fclose(log);
    return ended;
}

bool AdmittedByMasks(const std::string &name, const std::string &include, const std::string &exclude) {
    // An include text without a real mask, such as " | ", admits every name, and an empty exclude
    // text rejects none. A name that both match is rejected.
    bool included = SplitMasks(include).empty() || MatchAny(name, include);
    return included && !MatchAny(name, exclude);
}

BurstFigures JudgeReports(const std::vector<BurstWatch> &watches, const DiskState &initial, const DiskState &final,
                          const std::vector<WriterOp> &ops, const std::vector<BurstReport> &reports) {
    BurstFigures figures;
    figures.operations = static_cast<int>(ops.size());
    figures.filesAtEnd = static_cast<int>(final.size());
    figures.reports = static_cast<int>(reports.size());
    History history = BuildHistory(ops);
    Scope scope{watches, initial};
    // The later checks measure the reports against this same log, so their figures mean something
    // only when it has no faults. Running first also gives its lines first claim on the capped
    // problem list.
    CheckLogAgainstDisk(history, initial, final, &figures);
    JudgeEachReport(scope, history, reports, &figures);
    JudgeFinalState(scope, history, final, reports, &figures);
    CountPairs(watches, reports, &figures);
    return figures;
}
