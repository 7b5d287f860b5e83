// Byte-string helpers: loops of the extender's own, since it links no C runtime.
#pragma once

inline unsigned TextLength(const char *text) {
    unsigned length = 0;
    while (text[length]) length++;
    return length;
}

// Copies from with its terminator; returns the address of the terminator written.
inline char *CopyText(char *to, const char *from) {
    while ((*to = *from) != 0) to++, from++;
    return to;
}

// Copies count bytes, no terminator.
inline void CopyBytes(char *to, const char *from, unsigned count) {
    for (unsigned i = 0; i < count; i++) to[i] = from[i];
}

// Whether two texts hold exactly the same bytes.
inline bool SameText(const char *a, const char *b) {
    for (; *a == *b; a++, b++)
        if (!*a) return true;
    return false;
}

// Whether the first count bytes of two texts are the same; a text shorter than count differs at its terminator.
inline bool SameBytes(const char *a, const char *b, unsigned count) {
    for (unsigned i = 0; i < count; i++)
        if (a[i] != b[i]) return false;
    return true;
}
