// A network controller of any other ID: its MAC address is the six bytes at BAR0 + 0x5400 (the
// first receive-address pair: four bytes, then two with the address-valid bit above them).
#pragma once
#include <array>

#include "Devices/Pci/PciEndpoint.h"

namespace emu {

class GenericNic : public PciEndpoint {
 public:
  static constexpr uint32_t ReceiveAddressLow = 0x5400;   // MAC bytes 0..3
  static constexpr uint32_t ReceiveAddressHigh = 0x5404;  // MAC bytes 4..5, bit 31 address valid
  static constexpr uint32_t AddressValid = 0x80000000;
  static constexpr uint32_t WindowSize = 0x20000;

  GenericNic(Machine &M, std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint32_t Bar0,
             std::array<uint8_t, 6> Mac);

 protected:
  uint32_t RegisterRead(uint32_t Offset, unsigned Width) override;

 private:
  std::array<uint8_t, 6> mMac;
};

}  // namespace emu
