// A PCI-to-PCI bridge (type 1 header). Configuration cycles: it claims a type 1 cycle for a bus in
// its secondary..subordinate range and passes it on, as a type 0 cycle when the bus is its
// secondary bus. Memory: it forwards an access downstream only while its command register's
// memory-space bit is set and the address lies in its memory window (0x20 base, 0x22 limit) or
// its prefetchable memory window (0x24 base, 0x26 limit): bits 15:4 of each register are address
// bits 31:20, the base's low 20 bits are zero and the limit's are all ones, and a base above its
// limit closes the window. Both windows are 32-bit.
#pragma once
#include <cstdint>
#include <optional>

#include "Devices/Pci/PciFunction.h"

namespace emu {

namespace pci {
inline constexpr uint16_t MemoryBase = 0x20;
inline constexpr uint16_t MemoryLimit = 0x22;
inline constexpr uint16_t PrefetchableBase = 0x24;
inline constexpr uint16_t PrefetchableLimit = 0x26;
}  // namespace pci

// An address window of a bridge: [Base, Limit], both inclusive, Base 1 MiB aligned and Limit
// one below a 1 MiB boundary.
struct PciWindow {
  uint32_t Base = 0;
  uint32_t Limit = 0;
};

class PciBridge : public PciFunction {
 public:
  static constexpr uint32_t BridgeClass = 0x060400;  // bridge, PCI-to-PCI

  // The windows start closed.
  PciBridge(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t SecondaryBus,
            uint8_t SubordinateBus);

  uint8_t SecondaryBus() { return uint8_t(ConfigRead(pci::SecondaryBus, 1)); }
  uint8_t SubordinateBus() { return uint8_t(ConfigRead(pci::SubordinateBus, 1)); }
  // Whether it claims a configuration cycle for Bus.
  bool Claims(uint8_t Bus) { return SecondaryBus() <= Bus && Bus <= SubordinateBus(); }

  // Programs the memory window (nullopt: closed), as enumeration firmware does.
  void SetMemoryWindow(std::optional<PciWindow> Window);
  // The memory window and the prefetchable window, when open.
  std::optional<PciWindow> MemoryWindow() const { return WindowAt(pci::MemoryBase); }
  std::optional<PciWindow> PrefetchableWindow() const { return WindowAt(pci::PrefetchableBase); }
  // Whether it forwards a memory access at Address downstream.
  bool ForwardsMemory(uint64_t Address) const;

 private:
  std::optional<PciWindow> WindowAt(uint16_t BaseRegister) const;
};

}  // namespace emu
