//
// The fatal-assertion routine: announces a 32-bit post code and stops the processor in a loop
// that scrolls 0xDEAD and the code across the post-code display on port 0x80.
//
// A code's upper 16 bits name the library that raised it (1 low-level access, 7 early-heap list,
// 9 S3 hand-off), its lower 16 bits the place within that library.
//
#pragma once
#include "Base.h"

// Port written once with 0xDEAD (16 bits) at entry.
#define POST_CODE_MARKER_PORT 0xE0
#define POST_CODE_MARKER 0xDEAD
// The 32-bit post-code port: the code at entry, then the scrolling display.
#define POST_CODE_PORT 0x80

// Writes the marker and the code, then asks whether the halt is to be skipped. Returns FALSE only
// in that case; otherwise it never returns.
BOOLEAN HaltWithPostCode(UINT32 Code);

// Asks a simulation environment, if one is present, whether to skip the halt for Code.
// Non-zero means skip; an ordinary processor always answers 0.
UINT16 QueryHaltBypass(UINT32 Code);
