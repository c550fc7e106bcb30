//
// BoardS3BlockDxe: the S3 private-data block as the module that starts first publishes it, for
// runs that show a module attaching to a block another module created (the order in which the
// DXE driver starts before the SMM driver; the firmware for QEMU dispatches the SMM driver first).
// Dispatched once the board's PCD tokens are served (after BoardStoresDxe, which reinstalls the
// PCD protocol), it allocates the 16-byte block in boot-services memory, zeroed, and writes its
// address to PCD 515 unless a block is there already.
//
#include "BoardStandIns.h"
#include "LowLevel.h"
#include "S3Save.h"

extern "C" EFI_STATUS EFIAPI BoardS3BlockDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  PCD_PROTOCOL *Pcd = NULL;
  EFI_STATUS Status = Bs->LocateProtocol(&gPcdProtocolGuid, NULL, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Pcd->Get64(PCD_QOR_S3_PRIVATE_DATA) != 0) {
    return EFI_SUCCESS;
  }
  QOR_S3_LIB_PRIVATE_DATA *Block = NULL;
  Status = Bs->AllocatePool(EfiRuntimeServicesData, sizeof(*Block), (VOID **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MemZero(Block, sizeof(*Block));
  return Pcd->Set64(PCD_QOR_S3_PRIVATE_DATA, (UINT64)(UINTN)Block);
}
