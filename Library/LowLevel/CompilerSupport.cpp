//
// The few routines a compiler may call on its own (structure copies and clears), supplied by the
// module itself since it links no C library. Linked into module images only, never into host tests.
//
#include "Base.h"

#if defined(__clang__)
#define NO_LOOP_IDIOM __attribute__((no_builtin))
#else
#define NO_LOOP_IDIOM __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

extern "C" {

NO_LOOP_IDIOM VOID *memcpy(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  CONST UINT8 *S = (CONST UINT8 *)Source;
  while (Length-- != 0) {
    *D++ = *S++;
  }
  return Destination;
}

NO_LOOP_IDIOM VOID *memmove(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  CONST UINT8 *S = (CONST UINT8 *)Source;
  if (D <= S || D >= S + Length) {
    while (Length-- != 0) {
      *D++ = *S++;
    }
  } else {
    while (Length-- != 0) {
      D[Length] = S[Length];
    }
  }
  return Destination;
}

NO_LOOP_IDIOM VOID *memset(VOID *Buffer, int Value, UINTN Length) {
  UINT8 *B = (UINT8 *)Buffer;
  while (Length-- != 0) {
    *B++ = (UINT8)Value;
  }
  return Buffer;
}

NO_LOOP_IDIOM int memcmp(CONST VOID *Left, CONST VOID *Right, UINTN Length) {
  CONST UINT8 *L = (CONST UINT8 *)Left;
  CONST UINT8 *R = (CONST UINT8 *)Right;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (L[Index] != R[Index]) {
      return (int)L[Index] - (int)R[Index];
    }
  }
  return 0;
}
}
