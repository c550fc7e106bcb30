//
// String lengths bounded to FORMAT_LENGTH_LIMIT characters.
//
#include "LowLevel.h"

// At most FORMAT_LENGTH_LIMIT + 1 characters are examined. NULL counts as length 0, and a string
// with no terminator in that window returns FORMAT_LENGTH_LIMIT + 1, so "too long" never looks
// like a real length.
UINTN AsciiLengthBounded(CONST CHAR8 *String) {
  if (String == NULL) {
    return 0;
  }
  for (UINTN Index = 0; Index <= FORMAT_LENGTH_LIMIT; Index++) {
    if (String[Index] == '\0') {
      return Index;
    }
  }
  return FORMAT_LENGTH_LIMIT + 1;
}

UINTN WideLengthBounded(CONST CHAR16 *String) {
  if (String == NULL) {
    return 0;
  }
  for (UINTN Index = 0; Index <= FORMAT_LENGTH_LIMIT; Index++) {
    if (String[Index] == 0) {
      return Index;
    }
  }
  return FORMAT_LENGTH_LIMIT + 1;
}
