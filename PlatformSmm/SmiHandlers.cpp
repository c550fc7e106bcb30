//
// The module's SMI handlers: one handler, registered for entry into S5 with the sleep dispatcher
// and for the power button with the power-button dispatcher. The board needs no work at either
// event; the handler answers at once.
//
#include "PlatformSmm.h"

EFI_STATUS EFIAPI PlatformSmmEventHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                          UINTN *CommBufferSize) {
  (VOID) DispatchHandle;
  (VOID) Context;
  (VOID) CommBuffer;
  (VOID) CommBufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformSmmRegisterHandlers(VOID) {
  // Without an SMST no dispatcher can be found.
  if (mSmst == NULL) {
    return EFI_SUCCESS;
  }
  // One handle variable serves both registrations; the handlers are never unregistered.
  EFI_HANDLE DispatchHandle = NULL;

  EFI_SMM_SX_DISPATCH2_PROTOCOL *SxDispatch = NULL;
  if (EFI_ERROR(mSmst->SmmLocateProtocol(&gEfiSmmSxDispatch2ProtocolGuid, NULL, (VOID **)&SxDispatch)) ||
      SxDispatch == NULL) {
    return EFI_SUCCESS;
  }
  EFI_SMM_SX_REGISTER_CONTEXT SxContext = {SxS5, SxEntry};
  EFI_STATUS Status = SxDispatch->Register(SxDispatch, PlatformSmmEventHandler, &SxContext, &DispatchHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *PowerButtonDispatch = NULL;
  if (EFI_ERROR(mSmst->SmmLocateProtocol(&gEfiSmmPowerButtonDispatch2ProtocolGuid, NULL,
                                         (VOID **)&PowerButtonDispatch)) ||
      PowerButtonDispatch == NULL) {
    return EFI_SUCCESS;
  }
  EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT PowerButtonContext = {EfiPowerButtonEntry};
  PowerButtonDispatch->Register(PowerButtonDispatch, PlatformSmmEventHandler, &PowerButtonContext, &DispatchHandle);
  return EFI_SUCCESS;
}
