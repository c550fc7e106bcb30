//
// BoardSmbusPei: the board's SMBus as the PEI module meets it, and the channel-setup PPI of the
// module that configures the SMBus channels; the firmware for QEMU has neither.
//  - EFI_PEI_SMBUS2_PPI with the typical board's devices: channel switches at 0x71 and 0x74
//    (register 0x00 holds the connected-channel mask), and the two identification devices on
//    channel 0x10 of switch 0x71: 0x3B (register 0x00 reads 0x03) and 0x3E (register 0x00 reads
//    0x00). One-byte reads and writes only, without PEC; a device nobody can reach does not answer.
//  - ChannelSetupPpi, whose ConfigureChannel accepts every request.
// Installed in that order, after the PEI module, as on the typical board: its two notifications
// run when they are.
//
#include "BoardStandIns.h"
#include "LowLevel.h"
#include "ChannelSetupPpi.h"

namespace {

constexpr UINT8 kSwitchA = 0x71;
constexpr UINT8 kSwitchB = 0x74;
constexpr UINT8 kBoardIdChannel = 0x10;

struct Device {
  UINT8 Address;
  UINT8 Register0;
};
constexpr Device kBoardIdDevices[] = {{0x3B, 0x03}, {0x3E, 0x00}};

// The PPI with the two switches' state behind it (PEI pool: the image keeps nothing writable).
typedef struct {
  EFI_PEI_SMBUS2_PPI Ppi;
  UINT8 SwitchMask[2];  // 0x71, 0x74
} BOARD_SMBUS;

EFI_STATUS EFIAPI BoardSmbusExecute(CONST EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                    EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                    UINTN *Length, VOID *Buffer) {
  BOARD_SMBUS *Bus = (BOARD_SMBUS *)This;
  if (Operation != EfiSmbusReadByte && Operation != EfiSmbusWriteByte) {
    return EFI_UNSUPPORTED;
  }
  if (PecCheck || Length == NULL || *Length != 1 || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Data = (UINT8 *)Buffer;
  UINTN Address = SlaveAddress.SmbusDeviceAddress;
  if (Address == kSwitchA || Address == kSwitchB) {
    UINT8 &Mask = Bus->SwitchMask[Address == kSwitchA ? 0 : 1];
    if (Command != 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Operation == EfiSmbusWriteByte) {
      Mask = *Data;
    } else {
      *Data = Mask;
    }
    return EFI_SUCCESS;
  }
  for (const Device &D : kBoardIdDevices) {
    if (Address != D.Address || (Bus->SwitchMask[0] & kBoardIdChannel) == 0) {
      continue;
    }
    if (Operation == EfiSmbusReadByte) {
      *Data = Command == 0 ? D.Register0 : 0xFF;
    }
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;  // no device answered at that address
}

EFI_STATUS EFIAPI BoardSmbusArp(CONST EFI_PEI_SMBUS2_PPI *, BOOLEAN, EFI_SMBUS_UDID *, EFI_SMBUS_DEVICE_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BoardSmbusArpMap(CONST EFI_PEI_SMBUS2_PPI *, UINTN *, EFI_SMBUS_DEVICE_MAP **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BoardSmbusNotify(CONST EFI_PEI_SMBUS2_PPI *, EFI_SMBUS_DEVICE_ADDRESS, UINTN, EFI_PEI_SMBUS_NOTIFY2_FUNCTION) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BoardConfigureChannel(EFI_PEI_SERVICES **, UINTN, UINTN, UINTN, CHANNEL_SETUP_ENTRY *, UINTN) {
  return EFI_SUCCESS;
}

constexpr CHANNEL_SETUP_PPI kChannelSetup = {BoardConfigureChannel};
constexpr EFI_PEI_PPI_DESCRIPTOR kChannelSetupDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gChannelSetupPpiGuid, (VOID *)&kChannelSetup};

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardSmbusPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  struct Installed {
    BOARD_SMBUS Bus;
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
  } *Block = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Block), (VOID **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MemZero(Block, sizeof(*Block));
  Block->Bus.Ppi.Execute = BoardSmbusExecute;
  Block->Bus.Ppi.ArpDevice = BoardSmbusArp;
  Block->Bus.Ppi.GetArpMap = BoardSmbusArpMap;
  Block->Bus.Ppi.Notify = BoardSmbusNotify;
  Block->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Block->Descriptor.Guid = &gEfiPeiSmbus2PpiGuid;
  Block->Descriptor.Ppi = &Block->Bus.Ppi;
  Status = (*PeiServices)->InstallPpi(PeiServices, &Block->Descriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return (*PeiServices)->InstallPpi(PeiServices, &kChannelSetupDescriptor);
}
