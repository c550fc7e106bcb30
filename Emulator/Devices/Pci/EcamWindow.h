// Memory-mapped PCI configuration space: 4 KiB per function, bus in address bits 27..20, device in
// 19..15, function in 14..12, register in 11..0. Where it lies and how many buses it spans follow
// the processor's MMIO configuration MSR (PciBoard). It serves byte-enabled dword accesses: any
// run of 1 to 4 bytes inside one dword, as the processor splits an access (Machine.h).
#pragma once
#include "Devices/Pci/PciHost.h"
#include "Machine/Device.h"

namespace emu {

class EcamWindow : public Device {
 public:

  explicit EcamWindow(PciHost &Host) : mHost(Host) {}
  std::string Name() const override { return "pci-ecam"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override {
    return Width >= 1 && (Offset & 3) + Width <= 4;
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
