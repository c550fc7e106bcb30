#include "Devices/Pci/PciBridge.h"

namespace emu {

PciBridge::PciBridge(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t SecondaryBus,
                     uint8_t SubordinateBus)
    : PciFunction(std::move(Name), Address, VendorId, DeviceId, 0x01, BridgeClass) {
  Store(pci::PrimaryBus, 1, Address.Bus);
  Store(pci::SecondaryBus, 1, SecondaryBus);
  Store(pci::SubordinateBus, 1, SubordinateBus);
  SetWritable(pci::PrimaryBus, 3, 0xFFFFFF);
}

}  // namespace emu
