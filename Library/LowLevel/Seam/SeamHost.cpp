//
// Host back end of the hardware seam: every primitive becomes a call into the emulated machine
// through the image's `mHostSeam` table.
//
#include "HardwareSeam.h"
#include "HostSeamTable.h"

extern "C" {
// Exported with C linkage and default visibility so the emulator can find it by the name in
// HOST_SEAM_SYMBOL. It starts as NULL, and every primitive below dereferences it directly, so it
// must be set before the first seam call and stay set while any runs; ModuleMachine sets it on
// construction and clears it on destruction.
__attribute__((visibility("default"))) constinit HOST_SEAM *mHostSeam = NULL;
}

// Reads pass the width in bytes (1, 2 or 4), and the host answers with a UINT32; the narrower
// reads keep only its low bytes through the cast. For example, an answer of 0x89ABCDEF read at
// width 1 yields 0xEF.
UINT8 SeamIoRead8(UINT16 Port) { return (UINT8)mHostSeam->IoRead(mHostSeam->Context, Port, 1); }
UINT16 SeamIoRead16(UINT16 Port) { return (UINT16)mHostSeam->IoRead(mHostSeam->Context, Port, 2); }
UINT32 SeamIoRead32(UINT16 Port) { return mHostSeam->IoRead(mHostSeam->Context, Port, 4); }
// Writes widen the value to UINT32, and the width argument tells the host how many low bytes are
// meant.
VOID SeamIoWrite8(UINT16 Port, UINT8 Value) { mHostSeam->IoWrite(mHostSeam->Context, Port, 1, Value); }
VOID SeamIoWrite16(UINT16 Port, UINT16 Value) { mHostSeam->IoWrite(mHostSeam->Context, Port, 2, Value); }
VOID SeamIoWrite32(UINT16 Port, UINT32 Value) { mHostSeam->IoWrite(mHostSeam->Context, Port, 4, Value); }

// The UINTN address widens to the table's UINT64, so the same calls serve 32-bit and 64-bit
// images.
UINT8 SeamMemRead8(UINTN Address) { return (UINT8)mHostSeam->MemRead(mHostSeam->Context, Address, 1); }
UINT16 SeamMemRead16(UINTN Address) { return (UINT16)mHostSeam->MemRead(mHostSeam->Context, Address, 2); }
UINT32 SeamMemRead32(UINTN Address) { return mHostSeam->MemRead(mHostSeam->Context, Address, 4); }
VOID SeamMemWrite8(UINTN Address, UINT8 Value) { mHostSeam->MemWrite(mHostSeam->Context, Address, 1, Value); }
VOID SeamMemWrite16(UINTN Address, UINT16 Value) { mHostSeam->MemWrite(mHostSeam->Context, Address, 2, Value); }
VOID SeamMemWrite32(UINTN Address, UINT32 Value) { mHostSeam->MemWrite(mHostSeam->Context, Address, 4, Value); }

UINT64 SeamMsrRead(UINT32 Index) { return mHostSeam->MsrRead(mHostSeam->Context, Index); }
VOID SeamMsrWrite(UINT32 Index, UINT64 Value) { mHostSeam->MsrWrite(mHostSeam->Context, Index, Value); }

// Each register primitive is mapped to its HOST_SEAM_REGISTER code; only DR2, DR3, DR7 and CR4
// have codes, and DR3 is read here but never written.
UINT64 SeamReadDr2(VOID) { return mHostSeam->RegisterRead(mHostSeam->Context, HostRegisterDr2); }
UINT64 SeamReadDr3(VOID) { return mHostSeam->RegisterRead(mHostSeam->Context, HostRegisterDr3); }
UINT64 SeamReadDr7(VOID) { return mHostSeam->RegisterRead(mHostSeam->Context, HostRegisterDr7); }
UINT64 SeamReadCr4(VOID) { return mHostSeam->RegisterRead(mHostSeam->Context, HostRegisterCr4); }
VOID SeamWriteDr2(UINT64 Value) { mHostSeam->RegisterWrite(mHostSeam->Context, HostRegisterDr2, Value); }
VOID SeamWriteDr7(UINT64 Value) { mHostSeam->RegisterWrite(mHostSeam->Context, HostRegisterDr7, Value); }
VOID SeamWriteCr4(UINT64 Value) { mHostSeam->RegisterWrite(mHostSeam->Context, HostRegisterCr4, Value); }

UINT64 SeamTscRead(VOID) { return mHostSeam->TscRead(mHostSeam->Context); }
VOID SeamPause(VOID) { mHostSeam->Pause(mHostSeam->Context); }
// The host returns the 16-bit answer directly, where the board back end recovers it from SI after
// CPUID.
UINT16 SeamHaltBypassQuery(UINT32 Code) { return mHostSeam->HaltBypassQuery(mHostSeam->Context, Code); }
UINTN SeamIdtBase(VOID) { return mHostSeam->IdtBase(mHostSeam->Context); }
// The three values are the ones the board version places in EDX, EAX and EBX before its OUT.
VOID SeamOutToDebugger(UINT32 Command, UINT32 Address, UINT32 Count) {
  mHostSeam->DebuggerOut(mHostSeam->Context, Command, Address, Count);
}
