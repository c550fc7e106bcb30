// Network controller 15B3:1015 (the VPD NIC): no MAC register the firmware reads; the MAC addresses
// are ASCII hex text in the controller's Vital Product Data, reached through its VPD capability.
#pragma once
#include "Devices/Pci/PciEndpoint.h"

namespace emu {

class VpdNic : public PciEndpoint {
 public:
  static constexpr uint16_t Vendor = 0x15B3;
  static constexpr uint16_t Device = 0x1015;
  static constexpr uint32_t WindowSize = 0x100000;

  static bool Matches(uint16_t VendorId, uint16_t DeviceId) { return VendorId == Vendor && DeviceId == Device; }

  VpdNic(Machine &M, std::string Name, PciAddress Address, uint32_t Bar0)
      : PciEndpoint(M, std::move(Name), Address, Vendor, Device, Bar0, WindowSize) {}
};

}  // namespace emu
