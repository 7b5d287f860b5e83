// Mask lists, wildcard matching and the one name order of the extender.
#pragma once

struct ExtenderInstance;

// One pattern of a mask list, its bytes inline behind the link.
struct MaskNode {
    MaskNode *next;
    char pattern[1];
};

// Splits text at tabs and '|' into patterns without surrounding blanks. On an allocation
// failure records 1999 and returns the empty list; nothing it built survives.
MaskNode *ParseMaskList(ExtenderInstance *instance, const char *text);

// -1, 0 or 1 as a orders before, equal to or after b: folded bytes compared as signed values.
int CompareNames(const char *a, const char *b);

// A relative name in two parts: the path of its folder, with its backslash (empty for a name held whole), and
// the rest. A stored entry may hold only its own name and share its folder's path with the entries beside it.
struct NameParts {
    const char *folder;
    unsigned folderLength;
    const char *rest;
};

inline NameParts WholeName(const char *name) { return NameParts{name, 0, name}; }

// The byte at i of the whole name.
inline char PartsByte(const NameParts &name, unsigned i) {
    return i < name.folderLength ? name.folder[i] : name.rest[i - name.folderLength];
}

// CompareNames of the two whole names.
int CompareParts(const NameParts &a, const NameParts &b);

// Whether the two whole names hold the same bytes.
inline bool SameParts(const NameParts &a, const NameParts &b) {
    for (unsigned i = 0;; i++) {
        char x = PartsByte(a, i);
        if (x != PartsByte(b, i)) return false;
        if (x == 0) return true;
    }
}

// 1 when the whole name matches the whole pattern ('*' any run, '?' one byte), else 0.
int MatchWildcard(const char *name, const char *pattern);

// 1 when some pattern of the list matches the name; 0 for the empty list.
int MatchMaskList(const char *name, const MaskNode *list);
