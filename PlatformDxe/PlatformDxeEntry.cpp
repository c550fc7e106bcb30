//
// The driver's own entry: publish the board services, register the ReadyToBoot and trigger
// notifications, and read the Setup variable, whose read decides the driver's status.
//
#include "ModuleGlobals.h"
#include "PlatformDxe.h"

constinit VOID *mSetupData = NULL;
constinit EFI_HANDLE mBoardServicesHandle = NULL;
constinit EFI_EVENT mReadyToBootEvent = NULL;
constinit EFI_EVENT mSetupItemTriggerEvent = NULL;
constinit EFI_EVENT mRecordTriggerEvent = NULL;

namespace {

// Name of the Setup variable (UTF-16).
constexpr CHAR16 kSetupVariableName[] = u"Setup";

// An event that calls Notify at Tpl on every installation of the trigger protocol, or NULL when
// it cannot be created. The event is returned even when the registration fails (it is then never
// signalled), so that a failing entry can still close it.
EFI_EVENT CreateTriggerNotification(EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT Event = NULL;
  if (EFI_ERROR(mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Notify, NULL, &Event))) {
    return NULL;
  }
  VOID *Registration = NULL;
  mBootServices->RegisterProtocolNotify(&gBoardNotifyTriggerProtocolGuid, Event, &Registration);
  return Event;
}

// Takes back everything the entry published that points into this image, so that nothing is
// left calling into it once the firmware unloads the failed driver.
VOID WithdrawPublished(VOID) {
  if (mBoardServicesHandle != NULL) {
    mBootServices->UninstallProtocolInterface(mBoardServicesHandle, &gBoardServicesProtocolGuid,
                                              (VOID *)&mBoardServices);
    mBoardServicesHandle = NULL;
  }
  EFI_EVENT *Events[] = {&mReadyToBootEvent, &mSetupItemTriggerEvent, &mRecordTriggerEvent};
  for (EFI_EVENT *Event : Events) {
    if (*Event != NULL) {
      mBootServices->CloseEvent(*Event);
      *Event = NULL;
    }
  }
}

}  // namespace

EFI_STATUS PlatformDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;

  // Installation and registration failures only skip what depended on them.
  EFI_HANDLE Handle = NULL;
  if (!EFI_ERROR(mBootServices->InstallProtocolInterface(&Handle, &gBoardServicesProtocolGuid, EFI_NATIVE_INTERFACE,
                                                         (VOID *)&mBoardServices))) {
    mBoardServicesHandle = Handle;
  }

  EFI_EVENT Event = NULL;
  if (!EFI_ERROR(mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, NULL,
                                              &gEfiEventReadyToBootGuid, &Event))) {
    mReadyToBootEvent = Event;
  }

  mSetupItemTriggerEvent = CreateTriggerNotification(TPL_CALLBACK, OnSetupItemTrigger);
  mRecordTriggerEvent = CreateTriggerNotification(TPL_NOTIFY, OnRecordTrigger);

  VOID *Buffer = NULL;
  EFI_STATUS Status = mBootServices->AllocatePool(EfiBootServicesData, SETUP_VARIABLE_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    WithdrawPublished();
    return Status;
  }
  mSetupData = Buffer;

  UINTN DataSize = SETUP_VARIABLE_SIZE;
  Status = mRuntimeServices->GetVariable(kSetupVariableName, &gSetupVariableGuid, NULL, &DataSize, mSetupData);
  if (EFI_ERROR(Status)) {
    mBootServices->FreePool(mSetupData);
    mSetupData = NULL;
    WithdrawPublished();
    return Status;
  }
  return Status;
}
