// The extender's one case folding, indexed by an unsigned byte; follows no locale of the system.
#pragma once

extern const unsigned char LowerCaseTable[256];

inline unsigned char FoldByte(char c) { return LowerCaseTable[static_cast<unsigned char>(c)]; }
