// PCI configuration mechanism 1: a 32-bit address register at port 0xCF8 (bit 31 enable, bus in
// bits 23..16, device 15..11, function 10..8, dword register 7..2) and the data window at ports
// 0xCFC..0xCFF, whose byte offset selects the byte within the dword. With the enable bit clear
// the data window reads all ones and ignores writes.
#pragma once
#include "Devices/Pci/PciHost.h"
#include "Machine/Device.h"

namespace emu {

class ConfigPorts : public Device {
 public:
  static constexpr uint16_t BasePort = 0xCF8;
  static constexpr uint64_t Size = 8;
  static constexpr uint64_t AddressRegister = 0;  // 0xCF8, 32-bit accesses only
  static constexpr uint64_t DataWindow = 4;       // 0xCFC..0xCFF
  static constexpr uint32_t Enable = 0x80000000;

  explicit ConfigPorts(PciHost &Host) : mHost(Host) {}
  std::string Name() const override { return "pci-cf8"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override;
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

 private:
  PciAddress Target() const;
  uint16_t Register(uint64_t Offset) const { return uint16_t((mAddress & 0xFC) + (Offset - DataWindow)); }

  PciHost &mHost;
  uint32_t mAddress = 0;
};

}  // namespace emu
