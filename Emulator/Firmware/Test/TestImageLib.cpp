#include "TestImageLib.h"

// A nonzero start value, so a reloaded image is seen to start from its initial data and not
// from zeroed or leftover memory.
constinit UINT32 mTestLibraryCounter = 41;

UINT32 TestLibraryBump(VOID) { return ++mTestLibraryCounter; }
