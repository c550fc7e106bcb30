#include "Dxe/DxeBoot.h"

#include "Devices/Pci/PciBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"

namespace emu {

DxeBoot::DxeBoot(const BoardStores &Stores, const DxePlan &Plan, const std::function<void(PciBoard &)> &AddDevices)
    : mPci(std::make_unique<PciBoard>(mMachine)) {
  AddDevices(*mPci);
  mFirmware = std::make_unique<Firmware>(mMachine);
  ApplyBoardStores(*mFirmware, Stores);
  mPhase = std::make_unique<DxePhase>(*mFirmware, Plan);
}

// The phase goes first, then the firmware (unloading the image), then the devices.
DxeBoot::~DxeBoot() {
  mPhase.reset();
  mFirmware.reset();
  mPci.reset();
}

}  // namespace emu
