//
// PlatformSmm's own routines and module state: the image entry and its jump context, the SMM
// service context (SMST, SMRAM ranges, SMRAM-aware memory), the driver's entry routine, and the
// S5 and power-button SMI registration.
//
#pragma once
#include "JumpContext.h"
#include "SmmBuffer.h"
#include "Uefi.h"

//
// Image entry.
//
// The module's exit status: EFI_LOAD_ERROR until the driver's entry routine has recorded its own.
extern EFI_STATUS mEntryStatus;
// Where the entry routine's exit path resumes.
extern JUMP_CONTEXT mJumpContext;

extern "C" EFI_STATUS EFIAPI PlatformSmmEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// SMM service context.
//
// The SMM System Table from SmmBase2; NULL when SmmBase2 could not give it.
extern EFI_SMM_SYSTEM_TABLE2 *mSmst;
// The SMRAM ranges SmmAccess2 reported, in SMM pool; NULL with a count of 0 when there are none.
extern EFI_SMRAM_DESCRIPTOR *mSmramRanges;
extern UINT64 mSmramRangeCount;

// Constructor step of the context: locates the SMST, then reads the SMRAM ranges.
VOID SmmServicesConstructor(VOID);
// Destructor step of the context: returns the SMRAM range list to the pool.
VOID SmmServicesDestructor(VOID);
// TRUE when Address lies in one of the SMRAM ranges (the first range that holds it decides).
BOOLEAN IsInSmram(UINT64 Address);

//
// Driver entry routine.
//
// The runtime services to use in SMM: the SMST's runtime table, or the system table's.
extern EFI_RUNTIME_SERVICES *mSmmRuntimeServices;
// The two SMM status-code interfaces, NULL when not found. Cached for the platform's status-code
// reporting; nothing in this module calls through them.
extern VOID *mSmmStatusCode;
extern VOID *mSmmStatusCodeAlt;

EFI_STATUS PlatformSmmDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// SMI registration.
//
// Registers PlatformSmmEventHandler for S5 entry and for the power button. The result is the
// sleep registration's: EFI_SUCCESS also when the sleep dispatcher is missing.
EFI_STATUS PlatformSmmRegisterHandlers(VOID);
EFI_STATUS EFIAPI PlatformSmmEventHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                          UINTN *CommBufferSize);
