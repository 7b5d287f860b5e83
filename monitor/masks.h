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

// 1 when the whole name matches the whole pattern ('*' any run, '?' one byte), else 0.
int MatchWildcard(const char *name, const char *pattern);

// 1 when some pattern of the list matches the name; 0 for the empty list.
int MatchMaskList(const char *name, const MaskNode *list);
