//
// PlatformHooksPpi: fixed answers for other PEI modules, and its installation.
//
#include "PlatformPei.h"
#include "Include/PlatformHooksPpi.h"

// Slot 0 of the table. Like the other two fixed answers, it takes no arguments and reads no state,
// so every caller gets the same result.
STATIC BOOLEAN EFIAPI HookAnswerFalse(VOID) { return FALSE; }

STATIC BOOLEAN EFIAPI HookAnswerTrue(VOID) { return TRUE; }

STATIC EFI_STATUS EFIAPI HookAnswerSuccess(VOID) { return EFI_SUCCESS; }

// A missing buffer is refused before anything is written.
STATIC EFI_STATUS EFIAPI HookFillFourBytes(VOID *Context1, VOID *Context2, UINT8 *FourBytes, UINT8 *OneByte) {
  (VOID)Context1;
  (VOID)Context2;
  if (FourBytes == NULL || OneByte == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FourBytes[0] = 0x03;
  FourBytes[1] = 0x1A;
  FourBytes[2] = 0x01;
  FourBytes[3] = 0x01;
  *OneByte = 0x01;
  return EFI_SUCCESS;
}

// Context1 and Context2 are cast to VOID only to mark them unused. A NULL FiveBytes is refused
// before any write; otherwise exactly five bytes are set to 0x01.
STATIC EFI_STATUS EFIAPI HookFillFiveOnes(VOID *Context1, VOID *Context2, UINT8 *FiveBytes) {
  (VOID)Context1;
  (VOID)Context2;
  if (FiveBytes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < 5; Index++) {
    FiveBytes[Index] = 0x01;
  }
  return EFI_SUCCESS;
}

// constinit makes the table an image constant, built before any code runs. Slots 1, 2, 5, 8 and 9
// stay NULL, in PLATFORM_HOOKS_PPI's declared order.
STATIC constinit CONST PLATFORM_HOOKS_PPI mPlatformHooksPpi = {
    HookAnswerFalse, NULL, NULL, HookFillFourBytes, HookAnswerTrue,
    NULL,            HookFillFiveOnes, HookAnswerSuccess, NULL, NULL,
};

VOID InstallPlatformHooks(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  // The descriptor comes from PEI pool because the PEI core keeps pointing to it after this
  // function returns. A failed allocation silently leaves the PPI unpublished, and the InstallPpi
  // status is not checked either.
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Descriptor), (VOID **)&Descriptor);
  if (EFI_ERROR(Status) || Descriptor == NULL) {
    return;
  }
  // TERMINATE_LIST marks this single descriptor as the whole list that InstallPpi reads.
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = &gPlatformHooksPpiGuid;
  Descriptor->Ppi = (VOID *)&mPlatformHooksPpi;
  (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}
