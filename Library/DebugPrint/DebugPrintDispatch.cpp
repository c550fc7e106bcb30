//
// The debug print dispatcher and the constructor pass. A message is formatted once into a local
// buffer and then offered to each transport in mDebugTransports order; a transport takes it when
// it is enabled and (Level AND its filter) is not zero. Nothing is reported back: a transport
// that cannot write drops the text.
//
#include "DebugFormat.h"
#include "DebugPrint.h"
#include "DebugTransports.h"

BOOLEAN AnyDebugTransportEnabled(const DEBUG_TRANSPORT *const *List) {
  BOOLEAN Enabled = FALSE;
  for (UINT8 Index = 0; List[Index] != NULL; Index++) {
    if (List[Index]->IsEnabled()) {
      Enabled = TRUE;
    }
  }
  return Enabled;
}

VOID EFIAPI PlatformDebugPrintVa(UINT64 Level, CONST CHAR8 *Format, VA_LIST Args) {
  if (mDebugPrintSettings.DebugOutputEnable == 0) {
    return;
  }

  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  UINTN Length = DebugFormatVa(Buffer, sizeof(Buffer), Format, Args);
  if (!AnyDebugTransportEnabled(mDebugTransports)) {
    return;
  }

  for (UINT8 Index = 0; mDebugTransports[Index] != NULL; Index++) {
    const DEBUG_TRANSPORT *Transport = mDebugTransports[Index];
    if (!Transport->IsEnabled()) {
      continue;
    }
    UINT64 Filter = mDebugPrintSettings.DefaultLevelMask;
    Transport->GetFilter(&Filter);
    if ((Level & Filter) != 0) {
      Transport->Write(Buffer, Length);
    }
  }
}

VOID EFIAPI PlatformDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...) {
  // The shipped settings switch the print path off: the call then costs a test and a return,
  // before the argument list or the message buffer is set up.
  if (mDebugPrintSettings.DebugOutputEnable == 0) {
    return;
  }
  VA_LIST Args;
  VA_START(Args, Format);
  PlatformDebugPrintVa(Level, Format, Args);
  VA_END(Args);
}

// Runs whatever the global enable says: the debugger port may have been armed by an earlier
// phase, and its Init re-arms the breakpoint if part of it was lost.
EFI_STATUS DebugPrintConstructor(VOID) {
  if (!AnyDebugTransportEnabled(mDebugTransports)) {
    return EFI_SUCCESS;
  }
  for (UINT8 Index = 0; mDebugTransports[Index] != NULL; Index++) {
    if (mDebugTransports[Index]->IsEnabled()) {
      mDebugTransports[Index]->Init();
    }
  }
  return EFI_SUCCESS;
}
