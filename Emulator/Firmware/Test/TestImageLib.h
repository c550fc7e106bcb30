//
// A library linked into the firmware test image: its global shows whether two loaded instances
// of one image share library state (they must not).
//
#pragma once
#include "Base.h"

// Adds one to the library's counter (which starts at 41) and returns the new value.
UINT32 TestLibraryBump(VOID);
