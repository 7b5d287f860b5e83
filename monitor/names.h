// Names as the system's ANSI functions take them. A wide name is converted only where the conversion is
// exact: a best-fit look-alike (U+FF3C as a backslash, Ω as O) would name another file, or none.
#pragma once

#include <windows.h>
#include <stdint.h>

// Converts wide text exactly to the code page: returns the length in bytes (no terminator written), or 0
// when some character has no exact form there, the text does not convert back to itself, or it does not
// fit in room.
int ConvertExactly(uint32_t codePage, const WCHAR *wide, int wideLength, char *to, int room);

// What stands for each character of a name that has no ANSI form: a control character, which no file name
// holds and no mask matches, so that such a path opens nothing and names no other file. A '?' would be taken
// for a wildcard by every function that takes masks: moving "?mega.txt" would move Omega.txt.
constexpr char kNoFormMark = '\x1A';

// How a directory entry's name stands in a snapshot.
enum EntryNameForm {
    kNameExact,     // the name itself, converted exactly
    kNameAlias,     // its short 8.3 alias, which opens the same file
    kNameMarked,    // neither has an exact form: each character without one stands as kNoFormMark
    kNameUnusable,  // holds a separator and has no alias: no path can reach it
};

// Whether a listed folder is a directory link (a junction, a symbolic link, a volume's mount point): one that
// arrives is walked with the whole tree, which keeps the links. Its reparse tag says so: a link stands for
// another name. A folder of another tag (a cloud sync client's placeholder, a projected file system's) holds
// its own files, and is a folder like any other; a listing that gives no tag is taken at its attribute.
inline bool IsDirectoryLink(const WIN32_FIND_DATAA *data) {
    const DWORD kNameSurrogate = 0x20000000;  // the tag bit of IsReparseTagNameSurrogate
    if (!(data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return data->dwReserved0 == 0 || (data->dwReserved0 & kNameSurrogate) != 0;
}

// Fills the ANSI find data from the wide one, with the entry's name in the form it can be stored in, and
// points *wideName at the wide name that a path to the entry uses (the name itself, or its alias).
EntryNameForm ConvertEntry(uint32_t codePage, const WIN32_FIND_DATAW *wide, WIN32_FIND_DATAA *ansi,
                           const WCHAR **wideName);

// Writes an ANSI text of exact names as wide text, with its terminator; returns the end (the terminator),
// or null when it does not fit in room wide characters.
WCHAR *WidenPath(const char *text, WCHAR *to, int room);

inline unsigned WideLength(const WCHAR *text) {
    unsigned length = 0;
    while (text[length]) length++;
    return length;
}

// The last component of a relative name: what follows its last backslash, or the whole name.
const char *LastComponent(const char *name);
