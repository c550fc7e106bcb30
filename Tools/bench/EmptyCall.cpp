// A call that does nothing, with PlatformDebugPrint's signature: the instruction counts subtract
// it to show what PlatformDebugPrint itself costs beyond the call. Kept in a file of its own so
// the compiler cannot see that it is empty.
#include "EmptyCall.h"

VOID EFIAPI EmptyDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...) {
  (void)Level;
  (void)Format;
}
