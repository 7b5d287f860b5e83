// One reported change as kovrahost shows it: read from KovraWait's array result, printed as text, tsv or json.
#pragma once

#include <string>

#include "host.h"

struct Change {
    std::string path;
    bool isNew = false;
    std::string size;      // decimal digits, whether the extender gave an integer or a text
    std::string created;   // the extender's local date-time texts, YYYY:MM:DD:HH:MM:SS
    std::string modified;
};

enum ChangeFormat { kFormatText, kFormatTsv, kFormatJson };

// Reads a KovraWait array result. False for the empty report (no path) or a result that is not the array.
bool ChangeFromResult(const HostResult &result, Change *change);

// Parses "text", "tsv" or "json".
bool ParseChangeFormat(const char *name, ChangeFormat *format);

// One line without its line end.
//   text: kind padded to 8, size right-aligned to 12, created, modified, path, separated by blanks
//   tsv:  kind, size, created, modified, path, separated by tabs
//   json: {"path":..,"new":true|false,"size":N,"created":..,"modified":..}, ASCII only
std::string FormatChange(const Change &change, ChangeFormat format);

// The column titles of the text form, aligned with its rows.
std::string TextHeader();

// The kind word of a change: "new" or "modified".
const char *ChangeKind(const Change &change);
