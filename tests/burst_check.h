// The burst test's judge: the writer's log, the tree on disk, and the checks of every report against both.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// One monitored directory: a top directory of the tree, spelled as KovraOpen got it, with its arguments.
struct BurstWatch {
    std::string directory;  // the top directory's name in the tree ("d8")
    std::string spelled;    // as opened ("D8": the same directory, told apart in reports by its spelling)
    int subdirs;
    std::string include, exclude;
};

// A file as Wine shows it; paths relative to the tree, '\' between names.
struct DiskFile {
    uint64_t size, lastWrite;
};
typedef std::map<std::string, DiskFile> DiskState;
DiskState ScanTree(const std::string &tree);

// One line of the writer's log; times as FILETIME values (UTC, 100 ns), paths with '\'.
struct WriterOp {
    std::string kind, path, target;
    uint64_t sizeBefore, sizeAfter, lastWrite;
};
// Reads the log; false when it cannot be read or has no end line. summary gets the end line's text.
bool ReadWriterLog(const std::string &file, std::vector<WriterOp> *ops, std::string *summary);

// One change report as KovraWait gave it, with its exact last-write time.
struct BurstReport {
    int watch;          // index into the watches
    std::string name;   // relative to the watch's root
    int isNew;
    uint64_t size, lastWrite;
};

struct BurstFigures {
    int operations = 0, filesAtEnd = 0, reports = 0, lost = 0, spurious = 0, duplicated = 0;
    int paired = 0, twiceOpenedReports = 0;  // reports of the directory opened twice that have their twin
    int logFaults = 0;                       // files the log describes otherwise than the disk: a test fault
    std::vector<std::string> problems;       // one line per fault found (the first few)
};

// Judges every report against the log and the disk before (initial) and after (final) the writer.
BurstFigures JudgeReports(const std::vector<BurstWatch> &watches, const DiskState &initial, const DiskState &final,
                          const std::vector<WriterOp> &ops, const std::vector<BurstReport> &reports);

// Whether the bare file name is admitted by a watch's include and exclude texts (mask lists split at '|' and
// tabs, blanks around a pattern dropped, '*' and '?' wildcards, letters compared without case).
bool AdmittedByMasks(const std::string &name, const std::string &include, const std::string &exclude);
