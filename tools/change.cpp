// Formatting of reported changes for kovrahost's watch and demo commands.
#include "change.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const int kKindWidth = 8;
const int kSizeWidth = 12;
const int kTimeWidth = 19;

std::string Pad(const std::string &text, int width, bool right) {
    if ((int)text.size() >= width) return text;
    std::string blanks(width - text.size(), ' ');
    return right ? blanks + text : text + blanks;
}

std::string TextOf(const HostItem &item) {
    return item.type == kHostTypeString ? item.text : std::to_string(item.integer);
}

// A JSON string of an ANSI text: the text is widened through the ANSI code page so that every character
// above ASCII can be written as a \u escape, which keeps the line valid whatever the reader's encoding.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    std::vector<wchar_t> wide(text.size() + 1);
    int count = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), wide.data(), (int)wide.size());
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

}  // namespace

bool ChangeFromResult(const HostResult &result, Change *change) {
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
    else return false;
    return true;
}

const char *ChangeKind(const Change &change) {
    return change.isNew ? "new" : "modified";
}

std::string FormatChange(const Change &change, ChangeFormat format) {
    switch (format) {
    case kFormatTsv:
        return std::string(ChangeKind(change)) + "\t" + change.size + "\t" + change.created + "\t" + change.modified +
               "\t" + change.path;
    case kFormatJson:
        return "{\"path\":" + JsonString(change.path) + ",\"new\":" + (change.isNew ? "true" : "false") +
               ",\"size\":" + change.size + ",\"created\":" + JsonString(change.created) +
               ",\"modified\":" + JsonString(change.modified) + "}";
    default:
        return Pad(ChangeKind(change), kKindWidth, false) + " " + Pad(change.size, kSizeWidth, true) + " " +
               change.created + " " + change.modified + " " + change.path;
    }
}

std::string TextHeader() {
    return Pad("kind", kKindWidth, false) + " " + Pad("size", kSizeWidth, true) + " " +
           Pad("created", kTimeWidth, false) + " " + Pad("modified", kTimeWidth, false) + " path";
}
