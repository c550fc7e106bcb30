//
// SMBus channel set-up: when ChannelSetupPpi appears, disconnect switch B, describe six channels
// of switch A from PCD 469..474 to ChannelSetupPpi, and disconnect switch A.
//
#include "Include/ChannelSetupPpi.h"
#include "PlatformPei.h"

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR mChannelSetupNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gChannelSetupPpiGuid,
    ChannelSetupNotify,
};

typedef struct {
  UINT16 Token;       // PCD holding the setting
  UINT8 Width;        // 8- or 16-bit setting
  UINT8 ChannelMask;  // channel of switch A it belongs to
} CHANNEL_SETTING;

// In token order; the settings are read in this order and handed over in the reverse one.
#define CHANNEL_COUNT 6
STATIC constinit CONST CHANNEL_SETTING mChannelSettings[CHANNEL_COUNT] = {
    {469, 8, 0x02}, {470, 16, 0x04}, {471, 8, 0x08}, {472, 16, 0x20}, {473, 8, 0x40}, {474, 16, 0x80},
};

EFI_STATUS EFIAPI ChannelSetupNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  CONST EFI_PEI_SERVICES **Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  CONST EFI_PEI_SMBUS2_PPI *Smbus = (CONST EFI_PEI_SMBUS2_PPI *)PeiLocatePpi(Services, &gEfiPeiSmbus2PpiGuid);
  if (Smbus == NULL) {
    return EFI_SUCCESS;
  }

  UINT8 Data = SMBUS_NO_CHANNEL;
  SmbusTransferByte(Smbus, SMBUS_SWITCH_B, EfiSmbusWriteByte, &Data);

  // Only the fields of each record are written, never its padding.
  CHANNEL_SETUP_ENTRY Entries[CHANNEL_COUNT];
  for (UINTN Index = 0; Index < CHANNEL_COUNT; Index++) {
    Entries[Index].Mode = 0;
    Entries[Index].Flags = 0;
    Entries[Index].Value = PeiPcdGet32(mChannelSettings[Index].Token) & 0xFFFF;
    Entries[Index].Width = mChannelSettings[Index].Width;
  }

  CONST CHANNEL_SETUP_PPI *ChannelSetup = (CONST CHANNEL_SETUP_PPI *)PeiLocatePpi(Services, &gChannelSetupPpiGuid);
  if (ChannelSetup != NULL) {
    for (UINTN Index = CHANNEL_COUNT; Index-- > 0;) {
      ChannelSetup->ConfigureChannel(PeiServices, CHANNEL_SETUP_REQUEST_CONFIGURE, SMBUS_SWITCH_A_WIRE_ADDRESS,
                                     mChannelSettings[Index].ChannelMask, &Entries[Index], 1);
    }
  }

  Data = SMBUS_NO_CHANNEL;
  SmbusTransferByte(Smbus, SMBUS_SWITCH_A, EfiSmbusWriteByte, &Data);
  return EFI_SUCCESS;
}
