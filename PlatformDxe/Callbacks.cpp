//
// The driver's notifications: ReadyToBoot, and the two that run on every installation of the
// trigger protocol and drive the setup-item and board-record services of other modules from the
// board identification in PCD 413 and 414.
//
#include "BoardOutsideProtocols.h"
#include "ModuleGlobals.h"
#include "PcdAccess.h"
#include "PlatformDxe.h"

namespace {

// The item set the setup items belong to (ASCII, not the UTF-16 variable name).
constexpr CHAR8 kSetupItemSet[] = "Setup";

// Setup items switched for the board variants, and for board ID A 15.
constexpr UINTN kVariant0Item = 1920;
constexpr UINTN kVariantItemA = 1922;
constexpr UINTN kVariantItemB = 1924;
constexpr UINTN kBoardIdA15Item = 2154;
constexpr UINT8 kBoardIdA15 = 0x0F;

// The record handed back to the board-record service.
constexpr UINT8 kRecordKind = 41;
constexpr UINT8 kRecordIndex = 4;

UINT8 BoardVariant(PCD_PROTOCOL *Pcd) { return (UINT8)(Pcd->Get8(PCD_BOARD_ID_B) & 0x07); }

}  // namespace

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  // Closing the event is all: it makes the notification run once however often the group is
  // signalled.
  mBootServices->CloseEvent(Event);
  if (Event == mReadyToBootEvent) {
    mReadyToBootEvent = NULL;
  }
}

VOID EFIAPI OnSetupItemTrigger(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  VOID *Interface = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gSetupItemProtocolGuid, NULL, &Interface)) || Interface == NULL) {
    return;
  }
  SETUP_ITEM_PROTOCOL *SetupItem = (SETUP_ITEM_PROTOCOL *)Interface;
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd == NULL) {
    return;
  }

  switch (BoardVariant(Pcd)) {
    case 0:
      SetupItem->ItemControl(kSetupItemSet, kVariant0Item);
      SetupItem->ItemControl(kSetupItemSet, kVariantItemA);
      SetupItem->ItemControl(kSetupItemSet, kVariantItemB);
      break;
    case 1:
      SetupItem->ItemControl(kSetupItemSet, kVariantItemA);
      SetupItem->ItemControl(kSetupItemSet, kVariantItemB);
      break;
    default:
      break;
  }

  if ((UINT8)Pcd->Get32(PCD_BOARD_ID_A) == kBoardIdA15) {
    SetupItem->ItemControl(kSetupItemSet, kBoardIdA15Item);
  }
}

VOID EFIAPI OnRecordTrigger(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  VOID *Interface = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gBoardRecordProtocolGuid, NULL, &Interface)) || Interface == NULL) {
    return;
  }
  BOARD_RECORD_PROTOCOL *BoardRecord = (BOARD_RECORD_PROTOCOL *)Interface;
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd == NULL || BoardVariant(Pcd) != 0) {
    return;
  }

  VOID *Record = NULL;
  UINT64 Extra = 0;
  if (EFI_ERROR(BoardRecord->GetRecord(kRecordKind, kRecordIndex, &Record, &Extra)) || Record == NULL) {
    return;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Record;
  UINT16 RecordHandle =
      (UINT16)(Bytes[BOARD_RECORD_HANDLE_OFFSET] | (Bytes[BOARD_RECORD_HANDLE_OFFSET + 1] << 8));
  BoardRecord->RecordControl(RecordHandle);
  mBootServices->FreePool(Record);
}
