//
// The post-code halt.
//
// After the two entry writes the display pattern is the 64-bit value 0xDEAD:Code:0000. Each step
// rotates it left by 8 bits and shows its low 32 bits on port 0x80; after six steps a further
// 16-bit rotation brings it back to its start, so the display repeats every six steps.
// For code 0x70268: 0x680000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0007, 0xAD000702, 0x00070268.
//
#include "PostCodeHalt.h"

#include "HardwareSeam.h"
#include "LowLevel.h"

// P-state MSRs of this processor family: the current P-state index in bits 2:0, and one
// definition register per P-state with the frequency ID in bits 7:0 and the divisor ID in 13:8.
#define MSR_PSTATE_STATUS 0xC0010063
#define MSR_PSTATE_DEFINITION_0 0xC0010064

#define SCROLL_STEPS 6

STATIC UINT64 RotateLeft64(UINT64 Value, UINT32 Count) { return (Value << Count) | (Value >> (64 - Count)); }

// Length of one display step in time-stamp ticks, (FID / DID) x 500,000,000 for the P-state the
// processor runs in: a few seconds, long enough to read each window off a post-code display.
// A divisor ID of 0 counts as 1; a frequency ID below the divisor gives no wait at all.
STATIC UINT64 ScrollDelayTicks(VOID) {
  UINT32 Index = (UINT32)(MsrRead(MSR_PSTATE_STATUS) & 0x7);
  UINT64 Definition = MsrRead(MSR_PSTATE_DEFINITION_0 + Index);
  UINT64 Fid = Definition & 0xFF;
  UINT64 Did = (Definition >> 8) & 0x3F;
  if (Did == 0) {
    Did = 1;
  }
  return (Fid / Did) * 500000000000000ULL / 1000000;
}

STATIC VOID ScrollDelay(VOID) {
  UINT64 Ticks = ScrollDelayTicks();
  UINT64 Start = TscRead();
  while (TscRead() <= Start + Ticks) {
    SpinPause();
  }
}

UINT16 QueryHaltBypass(UINT32 Code) { return SeamHaltBypassQuery(Code); }

BOOLEAN HaltWithPostCode(UINT32 Code) {
  SeamIoWrite16(POST_CODE_MARKER_PORT, POST_CODE_MARKER);
  SeamIoWrite32(POST_CODE_PORT, Code);
  if (QueryHaltBypass(Code) != 0) {
    return FALSE;
  }

  UINT64 Pattern = (0xFFFFDEAD00000000ULL | Code) << 16;
  for (;;) {
    for (UINT32 Step = 0; Step < SCROLL_STEPS; Step++) {
      Pattern = RotateLeft64(Pattern, 8);
      SeamIoWrite32(POST_CODE_PORT, (UINT32)Pattern);
      ScrollDelay();
    }
    Pattern = RotateLeft64(Pattern, 16);
  }
}
