//
// BoardStoresDxe: the board's configuration stores in DXE, which the firmware for QEMU lacks.
//  - PCD_PROTOCOL is installed again over the firmware's own: the board's tokens are served from
//    the database BoardStoresPei left in its HOB (the values the PEI module wrote), or from the
//    typical board's values when PEI left none; every other token goes to the firmware's protocol.
//    Token 516 names a communication buffer for SMM allocated here.
//  - The Setup variable (1351 bytes, all 0, non-volatile) is written through the firmware's own
//    variable services as soon as they can write: the DXE driver then reads it as on the board.
//
#include "BoardStandIns.h"
#include "LowLevel.h"

namespace {

constexpr UINTN kCommunicationBufferSize = 4096;

constinit BOARD_PCD_DATABASE mDatabase = {};
constinit PCD_PROTOCOL mBoardPcd = {};
constinit PCD_PROTOCOL *mFirmwarePcd = NULL;
constinit EFI_BOOT_SERVICES *mBs = NULL;
constinit EFI_RUNTIME_SERVICES *mRt = NULL;
constinit UINT8 mSetup[BOARD_SETUP_SIZE] = {};

struct DxeSource {
  static BOARD_PCD_DATABASE *Database() { return &mDatabase; }
  static CONST PCD_PROTOCOL *Firmware(CONST BOARD_PCD_DATABASE *) { return mFirmwarePcd; }
};

VOID *HobList(EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (GuidEquals(&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

EFI_STATUS InstallPcd(EFI_SYSTEM_TABLE *SystemTable) {
  BOARD_PCD_DATABASE *FromPei = (BOARD_PCD_DATABASE *)BoardFindGuidHob(HobList(SystemTable), &gBoardPcdDatabaseHobGuid);
  if (FromPei != NULL && FromPei->Count <= BOARD_PCD_CAPACITY) {
    mDatabase = *FromPei;
  } else {
    BoardPcdDefaults(&mDatabase);
  }
  VOID *Buffer = NULL;
  if (!EFI_ERROR(mBs->AllocatePool(EfiRuntimeServicesData, kCommunicationBufferSize, &Buffer))) {
    MemZero(Buffer, kCommunicationBufferSize);
    if (BOARD_PCD_ENTRY *E = BoardPcdFind(&mDatabase, 516)) {
      E->Value = (UINT64)(UINTN)Buffer;
    }
  }

  EFI_HANDLE Handles[8];
  UINTN Size = sizeof(Handles);
  EFI_STATUS Status = mBs->LocateHandle(ByProtocol, &gPcdProtocolGuid, NULL, &Size, Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mBs->HandleProtocol(Handles[0], &gPcdProtocolGuid, (VOID **)&mFirmwarePcd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mBoardPcd = *mFirmwarePcd;
  BoardPcdOverride<DxeSource>(&mBoardPcd);
  return mBs->ReinstallProtocolInterface(Handles[0], &gPcdProtocolGuid, mFirmwarePcd, &mBoardPcd);
}

VOID EFIAPI WriteSetup(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  VOID *Interface = NULL;
  if (EFI_ERROR(mBs->LocateProtocol(&gEfiVariableWriteArchProtocolGuid, NULL, &Interface))) {
    return;  // not yet: the event stays registered
  }
  mBs->CloseEvent(Event);
  mRt->SetVariable(u"Setup", &gSetupVariableGuid, BOARD_SETUP_ATTRIBUTES, sizeof(mSetup), mSetup);
}

EFI_STATUS InstallSetup(VOID) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WriteSetup, NULL, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Registration = NULL;
  mBs->RegisterProtocolNotify(&gEfiVariableWriteArchProtocolGuid, Event, &Registration);
  return mBs->SignalEvent(Event);  // the services may already be up
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardStoresDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;
  EFI_STATUS Status = InstallPcd(SystemTable);
  EFI_STATUS Setup = InstallSetup();
  return EFI_ERROR(Status) ? Status : Setup;
}
