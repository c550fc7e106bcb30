//
// The hardware seam: the only primitives through which module code touches the machine.
// Two back ends implement it, one for the board (inline assembly, Seam/SeamBoard.cpp) and one for
// the host (calls into the emulated machine, Seam/SeamHost.cpp); the build links exactly one.
// Module code includes this header only, never a back end.
//
#pragma once
#include "Base.h"

UINT8 SeamIoRead8(UINT16 Port);
UINT16 SeamIoRead16(UINT16 Port);
UINT32 SeamIoRead32(UINT16 Port);
VOID SeamIoWrite8(UINT16 Port, UINT8 Value);
VOID SeamIoWrite16(UINT16 Port, UINT16 Value);
VOID SeamIoWrite32(UINT16 Port, UINT32 Value);

// Physical memory, each call exactly one access of the given width.
UINT8 SeamMemRead8(UINTN Address);
UINT16 SeamMemRead16(UINTN Address);
UINT32 SeamMemRead32(UINTN Address);
VOID SeamMemWrite8(UINTN Address, UINT8 Value);
VOID SeamMemWrite16(UINTN Address, UINT16 Value);
VOID SeamMemWrite32(UINTN Address, UINT32 Value);

UINT64 SeamMsrRead(UINT32 Index);
VOID SeamMsrWrite(UINT32 Index, UINT64 Value);

UINT64 SeamReadDr2(VOID);
UINT64 SeamReadDr3(VOID);
UINT64 SeamReadDr7(VOID);
UINT64 SeamReadCr4(VOID);
VOID SeamWriteDr2(UINT64 Value);
VOID SeamWriteDr7(UINT64 Value);
VOID SeamWriteCr4(UINT64 Value);

UINT64 SeamTscRead(VOID);
VOID SeamPause(VOID);

// CPUID leaf 0xBACCD00B with EBX = 2 and ECX = Code, SI cleared just before; returns SI afterwards.
// Flags and every register used other than the answer are preserved.
UINT16 SeamHaltBypassQuery(UINT32 Code);

// Base address of the interrupt descriptor table (SIDT).
UINTN SeamIdtBase(VOID);

// The debugger hand-over: one 32-bit OUT to port (Command & 0xFFFF) with EDX = Command,
// EAX = Address and EBX = Count.
VOID SeamOutToDebugger(UINT32 Command, UINT32 Address, UINT32 Count);
