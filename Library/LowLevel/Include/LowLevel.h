//
// Low-level access routines shared by the 64-bit modules: by-width port and memory access,
// processor registers, memory routines and bounded string lengths.
//
#pragma once
#include "Base.h"

// Longest format or string the routines measure; longer ones are reported as this plus one.
#define FORMAT_LENGTH_LIMIT 1000000

UINTN AsciiLengthBounded(CONST CHAR8 *String);
UINTN WideLengthBounded(CONST CHAR16 *String);
