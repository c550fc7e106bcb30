//
// SMM pool for the SMM flavour of the hand-off under test. The SMM driver supplies
// SmmAllocateBuffer over its SMM System Table; this image hands out runtime-services pool through
// the boot services instead and counts the calls, so a test sees every node come through here.
//
#include "ModuleGlobals.h"
#include "SmmBuffer.h"

constinit UINT32 mSmmAllocateBufferCalls = 0;

VOID *SmmAllocateBuffer(UINTN Size) {
  mSmmAllocateBufferCalls++;
  VOID *Buffer = NULL;
  if (mBootServices->AllocatePool(EfiRuntimeServicesData, Size, &Buffer) != EFI_SUCCESS) {
    return NULL;
  }
  return Buffer;
}

VOID SmmFreeBuffer(VOID *Buffer) { mBootServices->FreePool(Buffer); }
