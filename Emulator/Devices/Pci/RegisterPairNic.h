// Network controllers 8086:1572 and 8086:1589 (the register-pair NIC): the port's MAC address sits in two
// registers of BAR0, the low four bytes in one and the high two in the low half of the other.
#pragma once
#include <array>

#include "Devices/Pci/PciEndpoint.h"

namespace emu {

class RegisterPairNic : public PciEndpoint {
 public:
  static constexpr uint16_t Vendor = 0x8086;
  static constexpr uint16_t Device1572 = 0x1572;
  static constexpr uint16_t Device1589 = 0x1589;
  static constexpr uint32_t MacLowRegister = 0x1E2120;   // MAC bytes 0..3
  static constexpr uint32_t MacHighRegister = 0x1E2140;  // MAC bytes 4..5 in bits 15..0
  static constexpr uint32_t WindowSize = 0x200000;

  static bool Matches(uint16_t VendorId, uint16_t DeviceId) {
    return VendorId == Vendor && (DeviceId == Device1572 || DeviceId == Device1589);
  }

  RegisterPairNic(Machine &M, std::string Name, PciAddress Address, uint16_t DeviceId, uint32_t Bar0,
             std::array<uint8_t, 6> Mac);

 protected:
  uint32_t RegisterRead(uint32_t Offset, unsigned Width) override;

 private:
  std::array<uint8_t, 6> mMac;
};

}  // namespace emu
