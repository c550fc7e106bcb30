//
// BoardPeersSmm: the SMM modules of the board that the SMM driver works with, which the firmware
// for QEMU lacks:
//  - the sleep-state (Sx) and power-button child dispatchers, whose Register keeps the handler and
//    hands back a handle (the board's chipset raises those SMIs; QEMU's does not, so they are
//    kept, not called);
//  - the SMM handler that receives the S3 save table's block: an SMI handler for the message GUID
//    that takes a well-formed 40-byte message.
//
#include "BoardStandIns.h"
#include "S3Save.h"

namespace {

constexpr UINTN kRegistrations = 8;

struct Registration {
  EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
  UINT32 Kind;
};
constinit Registration mRegistrations[kRegistrations] = {};
constinit UINTN mRegistered = 0;
constinit UINT64 mLastBlock = 0;

EFI_STATUS Keep(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, UINT32 Kind, EFI_HANDLE *DispatchHandle) {
  if (Handler == NULL || DispatchHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mRegistered == kRegistrations) {
    return EFI_OUT_OF_RESOURCES;
  }
  mRegistrations[mRegistered] = Registration{Handler, Kind};
  *DispatchHandle = &mRegistrations[mRegistered++];
  return EFI_SUCCESS;
}

EFI_STATUS Forget(EFI_HANDLE DispatchHandle) {
  for (UINTN Index = 0; Index < mRegistered; Index++) {
    if (DispatchHandle == &mRegistrations[Index] && mRegistrations[Index].Handler != NULL) {
      mRegistrations[Index].Handler = NULL;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SxRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                             CONST EFI_SMM_SX_REGISTER_CONTEXT *Context, EFI_HANDLE *DispatchHandle) {
  if (Context == NULL || Context->Type >= EfiMaximumSleepType || Context->Phase >= EfiMaximumPhase) {
    return EFI_INVALID_PARAMETER;
  }
  return Keep(Handler, Context->Type, DispatchHandle);
}
EFI_STATUS EFIAPI SxUnRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *, EFI_HANDLE DispatchHandle) {
  return Forget(DispatchHandle);
}
EFI_STATUS EFIAPI PowerButtonRegister(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                      EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *Context, EFI_HANDLE *DispatchHandle) {
  if (Context == NULL || Context->Phase >= EfiPowerButtonMax) {
    return EFI_INVALID_PARAMETER;
  }
  return Keep(Handler, 0x100 + Context->Phase, DispatchHandle);
}
EFI_STATUS EFIAPI PowerButtonUnRegister(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *, EFI_HANDLE DispatchHandle) {
  return Forget(DispatchHandle);
}

constexpr EFI_SMM_SX_DISPATCH2_PROTOCOL kSx = {SxRegister, SxUnRegister};
constexpr EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL kPowerButton = {PowerButtonRegister, PowerButtonUnRegister};

// The message's payload (the header is stripped by the SMM core): command 1 and the block.
EFI_STATUS EFIAPI ReceiveS3Message(EFI_HANDLE, CONST VOID *, VOID *CommBuffer, UINTN *CommBufferSize) {
  if (CommBuffer == NULL || CommBufferSize == NULL || *CommBufferSize < QOR_S3_COMM_PAYLOAD_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Payload = (CONST UINT8 *)CommBuffer;
  if (*(CONST UINT32 *)Payload != QOR_S3_COMM_COMMAND_CLOSE_TABLE) {
    return EFI_UNSUPPORTED;
  }
  mLastBlock = *(CONST UINT64 *)(Payload + 8);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardPeersSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = NULL;
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SMM_SYSTEM_TABLE2 *Smst = NULL;
  Status = SmmBase2->GetSmstLocation(SmmBase2, &Smst);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = NULL;
  Status = Smst->SmmInstallProtocolInterface(&Handle, &gEfiSmmSxDispatch2ProtocolGuid, EFI_NATIVE_INTERFACE, (VOID *)&kSx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Smst->SmmInstallProtocolInterface(&Handle, &gEfiSmmPowerButtonDispatch2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                             (VOID *)&kPowerButton);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Receiver = NULL;
  return Smst->SmiHandlerRegister(ReceiveS3Message, &gQorS3SaveCommGuid, &Receiver);
}
