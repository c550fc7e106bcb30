// A PCI-to-PCI bridge (type 1 header): the bus range behind it is secondary..subordinate.
#pragma once
#include "Devices/Pci/PciFunction.h"

namespace emu {

class PciBridge : public PciFunction {
 public:
  static constexpr uint32_t BridgeClass = 0x060400;  // bridge, PCI-to-PCI

  PciBridge(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t SecondaryBus,
            uint8_t SubordinateBus);

  uint8_t SecondaryBus() { return uint8_t(ConfigRead(pci::SecondaryBus, 1)); }
  uint8_t SubordinateBus() { return uint8_t(ConfigRead(pci::SubordinateBus, 1)); }
};

}  // namespace emu
