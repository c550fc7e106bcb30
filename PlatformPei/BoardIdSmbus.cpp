//
// Board identification: once SMBus is available, connect the identification channel of switch A
// and read one byte from each identification device into PCD 413 and 414. The switch is left on
// that channel; channel set-up disconnects it later.
//
#include "PlatformPei.h"

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR mBoardIdNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiPeiSmbus2PpiGuid,
    BoardIdSmbusNotify,
};

EFI_STATUS EFIAPI BoardIdSmbusNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  CONST EFI_PEI_SMBUS2_PPI *Smbus =
      (CONST EFI_PEI_SMBUS2_PPI *)PeiLocatePpi((CONST EFI_PEI_SERVICES **)PeiServices, &gEfiPeiSmbus2PpiGuid);
  if (Smbus == NULL) {
    return EFI_SUCCESS;
  }

  UINT8 Data = SMBUS_BOARD_ID_CHANNEL;
  if (EFI_ERROR(SmbusTransferByte(Smbus, SMBUS_SWITCH_A, EfiSmbusWriteByte, &Data))) {
    return EFI_SUCCESS;
  }
  // A failed read leaves its token as it was; the other device is still read.
  if (!EFI_ERROR(SmbusTransferByte(Smbus, SMBUS_BOARD_ID_A, EfiSmbusReadByte, &Data))) {
    PeiPcdSet32(PCD_BOARD_ID_A, Data & BOARD_ID_A_MASK);
  }
  if (!EFI_ERROR(SmbusTransferByte(Smbus, SMBUS_BOARD_ID_B, EfiSmbusReadByte, &Data))) {
    PeiPcdSet8(PCD_BOARD_ID_B, (UINT8)(Data & BOARD_ID_B_MASK));
  }
  return EFI_SUCCESS;
}
