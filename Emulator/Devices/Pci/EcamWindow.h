// Memory-mapped PCI configuration space: 4 KiB per function, bus in address bits 27..20, device in
// 19..15, function in 14..12, register in 11..0. Attached to the memory bus at the board's
// configuration base for all 256 buses. Accesses of 1, 2 or 4 bytes, naturally aligned.
#pragma once
#include "Devices/Pci/PciHost.h"
#include "Machine/Device.h"

namespace emu {

class EcamWindow : public Device {
 public:
  static constexpr uint64_t DefaultBase = 0xE0000000;
  static constexpr uint64_t Size = 256ull << 20;

  explicit EcamWindow(PciHost &Host) : mHost(Host) {}
  std::string Name() const override { return "pci-ecam"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override {
    return (Width == 1 || Width == 2 || Width == 4) && Offset % Width == 0;
  }
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    return mHost.Read("ecam", Decode(Offset), uint16_t(Offset & 0xFFF), Width);
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    mHost.Write("ecam", Decode(Offset), uint16_t(Offset & 0xFFF), Width, Value);
  }

  static PciAddress Decode(uint64_t Offset) {
    return {uint8_t(Offset >> 20), uint8_t((Offset >> 15) & 0x1F), uint8_t((Offset >> 12) & 0x7)};
  }

 private:
  PciHost &mHost;
};

}  // namespace emu
