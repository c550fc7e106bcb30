// EFI_PEI_SMBUS2_PPI over the board's SMBus. Execute carries out byte reads and writes
// (EfiSmbusReadByte, EfiSmbusWriteByte) with a length of exactly 1 and no PEC; it is faultable as
// "SmbusExecute". A transfer nobody acknowledges, or that the device fails, is EFI_DEVICE_ERROR.
// Other operations, PEC, ARP and SMBus notifications are refused as EFI_UNSUPPORTED.
#pragma once
#include "Devices/Smbus/SmbusBus.h"
#include "Firmware/Firmware.h"
#include "Uefi/PiPei.h"

namespace emu {

// Builds the PPI in F's arena; the interface leads back to Bus, which must outlive it.
EFI_PEI_SMBUS2_PPI *BuildSmbus2Ppi(Firmware &F, SmbusBus &Bus);

}  // namespace emu
