// One reported change as kovrahost shows it: read from KovraWait's array result, printed as text, tsv, json or
// null (the path and a NUL), its times as the extender words them or after a strftime-like pattern.
#pragma once

#include <string>

#include "host.h"

struct Change {
    std::string path;      // as the extender gives it (ANSI); the watch command replaces it by the path it shows
    bool isNew = false;
    std::string size;      // decimal digits, whether the extender gave an integer or a text
    std::string created;   // the extender's local date-time texts, YYYY:MM:DD:HH:MM:SS
    std::string modified;
};

enum ChangeFormat { kFormatText, kFormatTsv, kFormatJson, kFormatNull };

// Reads a KovraWait array result. False for the empty report (no path) or a result that is not the array.
bool ChangeFromResult(const HostResult &result, Change *change);

// Parses "text", "tsv", "json" or "null".
bool ParseChangeFormat(const char *name, ChangeFormat *format);

// One record without its end (RecordEnd). A path that is not ASCII is taken as UTF-8.
//   text: kind padded to 8, size right-aligned to 12, created, modified, path, separated by blanks
//   tsv:  kind, size, created, modified, path, separated by tabs
//   (in both, the path's tabs, newlines, carriage returns and backslashes as \t \n \r \\)
//   json: {"path":..,"new":true|false,"size":N,"created":..,"modified":..}, ASCII only
//   null: the path alone
// With a time pattern (CheckTimePattern), text and tsv write both times after it. escape false leaves the path
// as it is (the demo, which shows the Windows paths of names it made itself).
std::string FormatChange(const Change &change, ChangeFormat format, const std::string &timePattern = "",
                         bool escape = true);

// What ends a record: "\n", or a NUL for the null format.
std::string RecordEnd(ChangeFormat format);

// The conversions a time pattern may hold, for messages: "%Y %y %m %d %H %M %S %F %T %%".
extern const char kTimeConversions[];

// Whether a pattern holds only known conversions; if not, sets *bad to the first unknown one ("%q", or "%"
// when the pattern ends in a lone %).
bool CheckTimePattern(const std::string &pattern, std::string *bad);

// An extender date-time text (YYYY:MM:DD:HH:MM:SS) written after a checked pattern; any other text unchanged.
std::string FormatTime(const std::string &time, const std::string &pattern);

// The column titles of the text form, aligned with its rows.
std::string TextHeader();

// The kind word of a change: "new" or "modified".
const char *ChangeKind(const Change &change);
