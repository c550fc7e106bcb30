//
// The SMM service context: the SMST, the SMRAM ranges, and the memory routines the libraries of
// this image use. Buffers come from SMM pool; a buffer is returned to SMM pool when it lies in
// SMRAM and to boot-services pool otherwise, so that memory another module allocated before SMM
// was reached (the S3 save table, for one) goes back where it came from.
//
#include "ModuleGlobals.h"
#include "PlatformSmm.h"

constinit EFI_SMM_SYSTEM_TABLE2 *mSmst = NULL;
constinit EFI_SMRAM_DESCRIPTOR *mSmramRanges = NULL;
constinit UINT64 mSmramRangeCount = 0;

VOID *SmmAllocateBuffer(UINTN Size) {
  // Without an SMST there is no SMM pool to allocate from.
  if (mSmst == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  if (EFI_ERROR(mSmst->SmmAllocatePool(EfiRuntimeServicesData, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

BOOLEAN IsInSmram(UINT64 Address) {
  for (UINT64 Index = 0; Index < mSmramRangeCount; Index++) {
    CONST EFI_SMRAM_DESCRIPTOR *Range = &mSmramRanges[Index];
    // Measured from the range's start, so a range that reaches the top of the address space
    // cannot wrap around.
    if (Address >= Range->CpuStart && Address - Range->CpuStart < Range->PhysicalSize) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID SmmFreeBuffer(VOID *Buffer) {
  if (IsInSmram((UINT64)(UINTN)Buffer)) {
    mSmst->SmmFreePool(Buffer);
  } else {
    mBootServices->FreePool(Buffer);
  }
}

namespace {

VOID LocateSmst(VOID) {
  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2)) ||
      SmmBase2 == NULL) {
    return;
  }
  EFI_SMM_SYSTEM_TABLE2 *Smst = NULL;
  if (!EFI_ERROR(SmmBase2->GetSmstLocation(SmmBase2, &Smst))) {
    mSmst = Smst;
  }
}

// Reads the SMRAM ranges: one call for the size, one to fill a buffer of that size. Whatever
// goes wrong (no SmmAccess2, a failing call, no pool) leaves an empty list, in which no address
// is in SMRAM.
VOID ReadSmramRanges(VOID) {
  EFI_SMM_ACCESS2_PROTOCOL *Access = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, NULL, (VOID **)&Access)) ||
      Access == NULL) {
    return;
  }
  UINTN Size = 0;
  EFI_STATUS Status = Access->GetCapabilities(Access, &Size, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL && Status != EFI_SUCCESS) || Size < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    return;
  }
  CONST UINTN Allocated = Size;
  EFI_SMRAM_DESCRIPTOR *Ranges = (EFI_SMRAM_DESCRIPTOR *)SmmAllocateBuffer(Allocated);
  if (Ranges == NULL) {
    return;
  }
  Status = Access->GetCapabilities(Access, &Size, Ranges);
  if (EFI_ERROR(Status)) {
    // The list is still empty, so the address test would send this SMM block to boot services.
    mSmst->SmmFreePool(Ranges);
    return;
  }
  // Never count more descriptors than the buffer holds, whatever size the service reports.
  mSmramRanges = Ranges;
  mSmramRangeCount = (Size < Allocated ? Size : Allocated) / sizeof(EFI_SMRAM_DESCRIPTOR);
}

}  // namespace

VOID SmmServicesConstructor(VOID) {
  LocateSmst();
  ReadSmramRanges();
}

VOID SmmServicesDestructor(VOID) {
  if (mSmramRanges == NULL) {
    return;
  }
  SmmFreeBuffer(mSmramRanges);
  mSmramRanges = NULL;
  mSmramRangeCount = 0;
}
