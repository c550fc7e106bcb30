/*
 * Serves reads of the register-pair NIC's BAR0 window. The offset is rounded down to its dword,
 * and the two MAC registers are built from mMac with byte 0 lowest. Every other dword reads 0, and
 * Slice is then given that dword, the offset and the width.
 */
#include "Devices/Pci/RegisterPairNic.h"

namespace emu {

RegisterPairNic::RegisterPairNic(Machine &M, std::string Name, PciAddress Address, uint16_t DeviceId, uint32_t Bar0,
                       std::array<uint8_t, 6> Mac)
    : PciEndpoint(M, std::move(Name), Address, Vendor, DeviceId, Bar0, WindowSize), mMac(Mac) {}

uint32_t RegisterPairNic::RegisterRead(uint32_t Offset, unsigned Width) {
  uint32_t Register = 0;
  switch (Offset & ~3u) {
    case MacLowRegister:
      // With MAC 02:11:22:33:44:55 this gives 0x33221102.
      Register = uint32_t(mMac[0]) | uint32_t(mMac[1]) << 8 | uint32_t(mMac[2]) << 16 | uint32_t(mMac[3]) << 24;
      break;
    case MacHighRegister:
      Register = uint32_t(mMac[4]) | uint32_t(mMac[5]) << 8;
      break;
    default:
      break;
  }
  return Slice(Register, Offset, Width);
}

}  // namespace emu
