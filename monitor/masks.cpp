// Mask lists, wildcard matching and the one name order of the extender.
#include "monitor/masks.h"

#include <stddef.h>

#include "common/casetable.h"
#include "common/heap.h"
#include "common/text.h"
#include "interface/instance.h"

static bool IsSeparator(char c) { return c == '\t' || c == '|'; }

MaskNode *ParseMaskList(ExtenderInstance *instance, const char *text) {
    MaskNode *list = nullptr;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || IsSeparator(*p)) p++;
        if (!*p) return list;

        const char *start = p;
        while (*p && !IsSeparator(*p)) p++;
        const char *end = p;
        while (end[-1] == ' ') end--;  // the first byte is never a blank

        unsigned length = static_cast<unsigned>(end - start);
        MaskNode *node = static_cast<MaskNode *>(AllocBlock(instance, offsetof(MaskNode, pattern) + length + 1));
        if (HasError(instance)) {
            FreeList(list);
            return nullptr;
        }
        CopyBytes(node->pattern, start, length);
        node->pattern[length] = 0;
        node->next = list;
        list = node;
    }
}

int CompareNames(const char *a, const char *b) {
    for (;; a++, b++) {
        signed char x = static_cast<signed char>(FoldByte(*a));
        signed char y = static_cast<signed char>(FoldByte(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Names of one folder record share their first part: only the rest is compared.
int CompareParts(const NameParts &a, const NameParts &b) {
    if (a.folder == b.folder && a.folderLength == b.folderLength) return CompareNames(a.rest, b.rest);
    for (unsigned i = 0;; i++) {
        signed char x = static_cast<signed char>(FoldByte(PartsByte(a, i)));
        signed char y = static_cast<signed char>(FoldByte(PartsByte(b, i)));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Greedy matching with one backtrack point: on a mismatch only the most recent '*' takes one
// more byte. Earlier stars never need to, since any run the later star could skip they could too,
// so this gives the same answers as trying every position at every '*', in linear-times-pattern time.
int MatchWildcard(const char *name, const char *pattern) {
    const char *starPattern = nullptr;  // pattern just behind the most recent '*'
    const char *starName = nullptr;     // name position that star currently stands for the end of
    for (;;) {
        unsigned char p = FoldByte(*pattern);
        if (p == '*') {
            while (*pattern == '*') pattern++;
            if (!*pattern) return 1;
            starPattern = pattern;
            starName = name;
            continue;
        }
        if (*name && (p == '?' || (p != 0 && p == FoldByte(*name)))) {
            pattern++;
            name++;
            continue;
        }
        if (!p && !*name) return 1;
        if (!starPattern || !*starName) return 0;
        pattern = starPattern;
        name = ++starName;
    }
}

int MatchMaskList(const char *name, const MaskNode *list) {
    for (; list; list = list->next)
        if (MatchWildcard(name, list->pattern)) return 1;
    return 0;
}
