// Names as the system's ANSI functions take them: exact conversions, short aliases, and a mark for the rest.
#include "monitor/names.h"

#include "common/constants.h"

static bool IsAscii(const WCHAR *wide, int length) {
    for (int i = 0; i < length; i++)
        if (wide[i] >= 0x80) return false;
    return true;
}

// A UTF-8 code page takes neither the no-best-fit flag nor a default-character pointer; invalid characters
// (an unpaired surrogate) fail instead.
static int ConvertOnce(uint32_t codePage, const WCHAR *wide, int wideLength, char *to, int room) {
    if (codePage == CP_UTF8)
        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wideLength, to, room, nullptr, nullptr);
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, wideLength, to, room, nullptr, &usedDefault);
    return usedDefault ? 0 : length;
}

static bool ConvertsBack(uint32_t codePage, const char *text, int length, const WCHAR *wide, int wideLength) {
    WCHAR back[kPathBufferSize];
    int backLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, back, kPathBufferSize);
    if (backLength != wideLength) return false;
    for (int i = 0; i < wideLength; i++)
        if (back[i] != wide[i]) return false;
    return true;
}

int ConvertExactly(uint32_t codePage, const WCHAR *wide, int wideLength, char *to, int room) {
    if (wideLength <= 0 || wideLength > static_cast<int>(kPathBufferSize)) return 0;
    if (IsAscii(wide, wideLength)) {  // every ANSI code page holds ASCII as it is
        if (wideLength > room) return 0;
        for (int i = 0; i < wideLength; i++) to[i] = static_cast<char>(wide[i]);
        return wideLength;
    }
    int length = ConvertOnce(codePage, wide, wideLength, to, room);
    if (length <= 0 || !ConvertsBack(codePage, to, length, wide, wideLength)) return 0;
    return length;
}

static bool HoldsSeparator(const WCHAR *name) {
    for (; *name; name++)
        if (*name == L'\\' || *name == L'/') return true;
    return false;
}

// Converts a name into room bytes and a terminator; false when it has no exact form.
static bool ConvertName(uint32_t codePage, const WCHAR *name, char *to, int room) {
    if (HoldsSeparator(name)) return false;
    int length = ConvertExactly(codePage, name, static_cast<int>(WideLength(name)), to, room - 1);
    if (length <= 0) return false;
    to[length] = 0;
    return true;
}

// Each character (a surrogate pair counts as one) converted exactly where it can be, else the mark.
static void ConvertMarked(uint32_t codePage, const WCHAR *name, char *to, int room) {
    int used = 0;
    for (int i = 0; name[i] && used < room - 1;) {
        int units = name[i] >= 0xD800 && name[i] < 0xDC00 && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000 ? 2 : 1;
        char bytes[8];
        int length = ConvertExactly(codePage, name + i, units, bytes, sizeof bytes);
        if (length <= 0 || used + length > room - 1) {
            bytes[0] = kNoFormMark;
            length = 1;
        }
        for (int j = 0; j < length; j++) to[used++] = bytes[j];
        i += units;
    }
    to[used] = 0;
}

static void CopyFindFields(const WIN32_FIND_DATAW *wide, WIN32_FIND_DATAA *ansi) {
    ansi->dwFileAttributes = wide->dwFileAttributes;
    ansi->ftCreationTime = wide->ftCreationTime;
    ansi->ftLastAccessTime = wide->ftLastAccessTime;
    ansi->ftLastWriteTime = wide->ftLastWriteTime;
    ansi->nFileSizeHigh = wide->nFileSizeHigh;
    ansi->nFileSizeLow = wide->nFileSizeLow;
    ansi->dwReserved0 = wide->dwReserved0;
    ansi->dwReserved1 = wide->dwReserved1;
    ansi->cAlternateFileName[0] = 0;
}

EntryNameForm ConvertEntry(uint32_t codePage, const WIN32_FIND_DATAW *wide, WIN32_FIND_DATAA *ansi,
                           const WCHAR **wideName) {
    CopyFindFields(wide, ansi);
    *wideName = wide->cFileName;
    if (ConvertName(codePage, wide->cFileName, ansi->cFileName, MAX_PATH)) return kNameExact;
    if (wide->cAlternateFileName[0] && ConvertName(codePage, wide->cAlternateFileName, ansi->cFileName, 14)) {
        *wideName = wide->cAlternateFileName;
        return kNameAlias;
    }
    if (HoldsSeparator(wide->cFileName)) return kNameUnusable;
    ConvertMarked(codePage, wide->cFileName, ansi->cFileName, MAX_PATH);
    return kNameMarked;
}

WCHAR *WidenPath(const char *text, WCHAR *to, int room) {
    unsigned length = 0;
    while (text[length]) length++;
    if (room < 1 || (length && room < 2)) return nullptr;  // a zero room would ask for the size instead
    int wideLength = length ? MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), to, room - 1) : 0;
    if (length && wideLength <= 0) return nullptr;
    to[wideLength] = 0;
    return to + wideLength;
}

const char *LastComponent(const char *name) {
    const char *last = name;
    for (; *name; name++)
        if (*name == '\\') last = name + 1;
    return last;
}
