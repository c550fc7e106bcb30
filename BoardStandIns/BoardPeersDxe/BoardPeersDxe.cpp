//
// BoardPeersDxe: the other DXE modules of the board that the DXE driver works with, which the
// firmware for QEMU lacks. Dispatched once the board-services protocol is installed (its
// dependency expression), that is right after the DXE driver's entry, it does what the typical
// board's modules do, in the typical board's order:
//  1. the code that fills the S3 save table: a 256-byte table ("QS3T", end marker 0x01558844 at
//     0xFC, terminator place 0xF8) linked into the block PCD 515 names;
//  2. SETUP_ITEM_PROTOCOL and BOARD_RECORD_PROTOCOL (GetRecord hands out a 16-byte pool record
//     with handle 0x29), then one instance of the trigger protocol, whose installation runs the
//     driver's two trigger notifications;
//  3. a consumer of the board services: GetOnboardNicMacAddresses into two 16-byte buffers.
//
#include "BoardOutsideProtocols.h"
#include "BoardServicesProtocol.h"
#include "BoardStandIns.h"
#include "LowLevel.h"
#include "S3Save.h"

namespace {

constexpr UINT16 kRecordHandle = 0x0029;
constexpr UINT32 kTableSize = 256;
constexpr UINT64 kBoundaryOffset = 0xFC;
constexpr UINT64 kTerminatorOffset = 0xF8;

constinit EFI_BOOT_SERVICES *mBs = NULL;

EFI_STATUS EFIAPI ItemControl(CONST CHAR8 *Name, UINTN ItemNumber) {
  (VOID) Name;
  (VOID) ItemNumber;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordControl(UINT16 RecordHandle) {
  (VOID) RecordHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetRecord(UINT8 Kind, UINT8 Index, VOID **Record, UINT64 *Extra) {
  (VOID) Kind;
  (VOID) Index;
  (VOID) Extra;
  EFI_STATUS Status = mBs->AllocatePool(EfiBootServicesData, 16, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MemZero(*Record, 16);
  ((UINT8 *)*Record)[BOARD_RECORD_HANDLE_OFFSET] = (UINT8)kRecordHandle;
  ((UINT8 *)*Record)[BOARD_RECORD_HANDLE_OFFSET + 1] = (UINT8)(kRecordHandle >> 8);
  return EFI_SUCCESS;
}

constexpr SETUP_ITEM_PROTOCOL kSetupItem = {ItemControl};
constexpr BOARD_RECORD_PROTOCOL kBoardRecord = {NULL, NULL, NULL, NULL, NULL, NULL, RecordControl, NULL, GetRecord};
// The trigger protocol's interface is never looked into: any constant will do.
constexpr UINT64 kTrigger = 0;

EFI_STATUS Install(CONST EFI_GUID *Guid, CONST VOID *Interface) {
  EFI_HANDLE Handle = NULL;
  return mBs->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, (VOID *)Interface);
}

VOID FillS3Table(VOID) {
  PCD_PROTOCOL *Pcd = NULL;
  if (EFI_ERROR(mBs->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd))) {
    return;
  }
  QOR_S3_LIB_PRIVATE_DATA *Block = (QOR_S3_LIB_PRIVATE_DATA *)(UINTN)Pcd->Get64(PCD_QOR_S3_PRIVATE_DATA);
  UINT8 *Table = NULL;
  if (Block == NULL || EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, kTableSize, (VOID **)&Table))) {
    return;
  }
  MemZero(Table, kTableSize);
  QOR_S3_TABLE_HEADER *Header = (QOR_S3_TABLE_HEADER *)Table;
  Header->Signature = QOR_S3_TABLE_SIGNATURE;
  for (UINT32 Offset = 0; Offset < sizeof(Header->FillerOwned); Offset++) {
    Header->FillerOwned[Offset] = (UINT8)(0xA4 + Offset);
  }
  Header->BoundaryOffset = kBoundaryOffset;
  Header->TerminatorOffset = kTerminatorOffset;
  *(UINT32 *)(Table + kBoundaryOffset) = QOR_S3_TABLE_END_MARKER;
  Block->Table = (UINT64)(UINTN)Table;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardPeersDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mBs = SystemTable->BootServices;
  FillS3Table();
  Install(&gSetupItemProtocolGuid, &kSetupItem);
  Install(&gBoardRecordProtocolGuid, &kBoardRecord);
  Install(&gBoardNotifyTriggerProtocolGuid, &kTrigger);

  BOARD_SERVICES_PROTOCOL *Services = NULL;
  if (!EFI_ERROR(mBs->LocateProtocol(&gBoardServicesProtocolGuid, NULL, (VOID **)&Services)) && Services != NULL &&
      Services->GetOnboardNicMacAddresses != NULL) {
    UINT8 Nic1[16], Nic2[16];
    MemFill(Nic1, sizeof(Nic1), 0xEE);
    MemFill(Nic2, sizeof(Nic2), 0xEE);
    Services->GetOnboardNicMacAddresses(Nic1, Nic2);
  }
  return EFI_SUCCESS;
}
