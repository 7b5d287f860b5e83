// Formatting of reported changes for kovrahost's watch and demo commands.
#include "change.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// The rows pad only the kind and the size. The time width serves the header alone, since an
// unpatterned extender time already fills 19 characters.
const int kKindWidth = 8;
const int kSizeWidth = 12;
const int kTimeWidth = 19;

std::string Pad(const std::string &text, int width, bool right) {
    // A text that is too long is returned whole, so a huge size shifts the columns but loses no
    // digits. The return also keeps the unsigned subtraction below from wrapping around.
    if ((int)text.size() >= width) return text;
    std::string blanks(width - text.size(), ' ');
    return right ? blanks + text : text + blanks;
}

std::string TextOf(const HostItem &item) {
    return item.type == kHostTypeString ? item.text : std::to_string(item.integer);
}

// A JSON string of a UTF-8 (or else ANSI) text: every character above ASCII is written as a \u escape (a UTF-16 unit),
// which keeps the line valid whatever the reader's encoding.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // One unit per byte is enough for UTF-8: one to three bytes give one UTF-16 unit, four bytes
    // give two.
    std::vector<wchar_t> wide(text.size() + 1);
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 give 0, which starts the ANSI attempt below.
    // Empty text skips both calls, because a zero length is itself an error to the API.
    int count = text.empty() ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                                                       wide.data(), (int)wide.size());
    // Not UTF-8: a path as the extender gives it, in the ANSI code page.
    if (!count && !text.empty())
        count = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), wide.data(), (int)wide.size());
    for (int i = 0; i < count; i++) {
        unsigned c = wide[i];
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c > 0x7E) {
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// A path for text and tsv, one record a line: tab, newline, carriage return and backslash written as C
// writes them (\t \n \r \\), so that no name can break a record or a column.
std::string EscapedPath(const std::string &path) {
    std::string out;
    for (char c : path) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Doubling the backslash keeps the escaping reversible: C:\new becomes C:\\new, whose \n
        // cannot be taken for an escaped newline.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// The extender's date-time text: YYYY:MM:DD:HH:MM:SS, 19 characters.
const char kExtenderTimeExample[] = "2024:05:17:14:02:09";
const size_t kExtenderTimeLength = sizeof kExtenderTimeExample - 1;

bool IsExtenderTime(const std::string &time) {
    // The length is checked first, so that the loop and the fixed offsets in TimeField stay inside
    // the text. Beyond that only the places of the colons are compared, not whether the rest are
    // digits.
    if (time.size() != kExtenderTimeLength) return false;
    for (size_t i = 0; i < kExtenderTimeLength; i++)
        if ((kExtenderTimeExample[i] == ':') != (time[i] == ':')) return false;
    return true;
}

// What one conversion of a time pattern stands for, cut from an extender time text; false when unknown.
bool TimeField(char conversion, const std::string &time, std::string *field) {
    // The offsets hold only for a text that passed IsExtenderTime. From 2024:05:17:14:02:09, F
    // gives 2024-05-17 and T gives 14:02:09. An unknown conversion leaves *field untouched.
    switch (conversion) {
    case 'Y': *field = time.substr(0, 4); break;
    case 'y': *field = time.substr(2, 2); break;
    case 'm': *field = time.substr(5, 2); break;
    case 'd': *field = time.substr(8, 2); break;
    case 'H': *field = time.substr(11, 2); break;
    case 'M': *field = time.substr(14, 2); break;
    case 'S': *field = time.substr(17, 2); break;
    case 'F': *field = time.substr(0, 4) + "-" + time.substr(5, 2) + "-" + time.substr(8, 2); break;
    case 'T': *field = time.substr(11, 2) + ":" + time.substr(14, 2) + ":" + time.substr(17, 2); break;
    case '%': *field = "%"; break;
    default: return false;
    }
    return true;
}

}  // namespace

bool ChangeFromResult(const HostResult &result, Change *change) {
    // Both checks come before the first assignment, so a false return leaves *change as it was.
    if (result.value.type != kHostTypeArray || result.elements.size() != 5) return false;
    if (result.elements[0].type != kHostTypeString || result.elements[0].text.empty()) return false;
    change->path = result.elements[0].text;
    change->isNew = result.elements[1].integer != 0;
    change->size = TextOf(result.elements[2]);
    change->created = TextOf(result.elements[3]);
    change->modified = TextOf(result.elements[4]);
    return true;
}

bool ParseChangeFormat(const char *name, ChangeFormat *format) {
    if (strcmp(name, "text") == 0) *format = kFormatText;
    else if (strcmp(name, "tsv") == 0) *format = kFormatTsv;
    else if (strcmp(name, "json") == 0) *format = kFormatJson;
    else if (strcmp(name, "null") == 0) *format = kFormatNull;
    else return false;
    return true;
}

const char *ChangeKind(const Change &change) {
    return change.isNew ? "new" : "modified";
}

std::string FormatChange(const Change &change, ChangeFormat format, const std::string &timePattern, bool escape) {
    std::string path = escape ? EscapedPath(change.path) : change.path;
    std::string created = FormatTime(change.created, timePattern), modified = FormatTime(change.modified, timePattern);
    switch (format) {
    case kFormatNull:
        // The raw path is returned even when escape is true, since the NUL that ends the record
        // cannot occur in a path.
        return change.path;
    case kFormatTsv:
        return std::string(ChangeKind(change)) + "\t" + change.size + "\t" + created + "\t" + modified + "\t" +
               path;
    case kFormatJson:
        // The size goes in unquoted, so it must be decimal digits for the line to be valid JSON.
        // The times are the extender's own texts, whatever the pattern.
        return "{\"path\":" + JsonString(change.path) + ",\"new\":" + (change.isNew ? "true" : "false") +
               ",\"size\":" + change.size + ",\"created\":" + JsonString(change.created) +
               ",\"modified\":" + JsonString(change.modified) + "}";
    default:
        // The path comes last, so blanks inside it cannot shift another column. A size of 13 gets
        // ten blanks before it.
        return Pad(ChangeKind(change), kKindWidth, false) + " " + Pad(change.size, kSizeWidth, true) + " " + created +
               " " + modified + " " + path;
    }
}

std::string RecordEnd(ChangeFormat format) {
    // The count of 1 is needed: built from the literal "\0", the string would be empty. Callers
    // must write the result by its length.
    return format == kFormatNull ? std::string(1, '\0') : std::string("\n");
}

// This list is kept by hand and must change together with the cases of TimeField.
const char kTimeConversions[] = "%Y %y %m %d %H %M %S %F %T %%";

bool CheckTimePattern(const std::string &pattern, std::string *bad) {
    std::string field;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') continue;
        // Trying each conversion on the example time leaves TimeField the only judge of what is
        // known. For a lone % at the end, substr yields just "%".
        if (i + 1 == pattern.size() || !TimeField(pattern[i + 1], kExtenderTimeExample, &field)) {
            *bad = pattern.substr(i, 2);
            return false;
        }
        // Skipping the conversion character keeps the second % of "%%" from starting a new one, so
        // "%%q" passes as a percent sign and a q.
        i++;
    }
    return true;
}

std::string FormatTime(const std::string &time, const std::string &pattern) {
    if (pattern.empty() || !IsExtenderTime(time)) return time;
    std::string out, field;
    for (size_t i = 0; i < pattern.size(); i++) {
        // With the pattern "%H:%M" the example time gives 14:02. An unknown conversion or a final
        // % is copied as it stands.
        if (pattern[i] == '%' && i + 1 < pattern.size() && TimeField(pattern[i + 1], time, &field)) {
            out += field;
            i++;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string TextHeader() {
    // The order, widths and blanks repeat the text row in FormatChange, so a change to either must
    // be made in both.
    return Pad("kind", kKindWidth, false) + " " + Pad("size", kSizeWidth, true) + " " +
           Pad("created", kTimeWidth, false) + " " + Pad("modified", kTimeWidth, false) + " path";
}
