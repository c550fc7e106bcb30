#include "Dxe/DxeBoot.h"

#include "Devices/Pci/PciBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"
#include "Pei/BoardStores.h"

namespace emu {

DxeBoot::DxeBoot(const Scenario &S) : mPci(std::make_unique<PciBoard>(mMachine)) {
  mPci->AddFromScenario(S);
  mFirmware = std::make_unique<Firmware>(mMachine);
  ApplyBoardStores(*mFirmware, S);
  mPhase = std::make_unique<DxePhase>(*mFirmware, S);
}

// The phase goes first, then the firmware (unloading the image), then the devices.
DxeBoot::~DxeBoot() {
  mPhase.reset();
  mFirmware.reset();
  mPci.reset();
}

}  // namespace emu
