//
// Stores a run of one output character, never at or past the end position. The format engine's
// own inline writers keep the same rule for its items.
//
#include "DebugFormat.h"

CHAR8 *FillCharacters(CHAR8 *Position, CHAR8 *End, INTN Count, UINTN Character, UINTN Increment) {
  // A character is stored only when all of its bytes lie below End; End itself stays free for
  // the terminating NUL.
  for (INTN Index = 0; Index < Count && Position < End && (UINTN)(End - Position) >= Increment; Index++) {
    Position[0] = (CHAR8)(Character & 0xFF);
    if (Increment == 2) {
      Position[1] = (CHAR8)((Character >> 8) & 0xFF);
    }
    Position += Increment;
  }
  return Position;
}
