//
// Processor register access: MSRs, the debug and control registers the debug-port transport
// arms, the time-stamp counter and the pause hint.
//
#include "HardwareSeam.h"
#include "LowLevel.h"

UINT64 MsrRead(UINT32 Index) { return SeamMsrRead(Index); }

UINT64 MsrOrWrite(UINT32 Index, UINT64 OrMask) {
  UINT64 Value = SeamMsrRead(Index) | OrMask;
  SeamMsrWrite(Index, Value);
  return Value;
}

UINT64 Dr2Read(VOID) { return SeamReadDr2(); }
UINT64 Dr3Read(VOID) { return SeamReadDr3(); }
UINT64 Dr7Read(VOID) { return SeamReadDr7(); }
UINT64 Cr4Read(VOID) { return SeamReadCr4(); }

UINT64 Dr2Write(UINT64 Value) {
  SeamWriteDr2(Value);
  return Value;
}

UINT64 Dr7Write(UINT64 Value) {
  SeamWriteDr7(Value);
  return Value;
}

UINT64 Cr4Write(UINT64 Value) {
  SeamWriteCr4(Value);
  return Value;
}

UINT64 TscRead(VOID) { return SeamTscRead(); }

VOID SpinPause(VOID) { SeamPause(); }
