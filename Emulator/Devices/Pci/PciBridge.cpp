/*
 * Builds a type 1 header whose bus-number and window registers are the writable ones, and reads
 * the windows back from those stored registers, so firmware writes and SetMemoryWindow land in the
 * same bytes that ForwardsMemory decodes.
 */
#include "Devices/Pci/PciBridge.h"

namespace emu {

namespace {
constexpr uint16_t kWindowAddressBits = 0xFFF0;  // address bits 31:20 in register bits 15:4
// A base of 0xFFF0 above a limit of 0 encodes a closed window: WindowAt then sees 0xFFF00000 above
// 0x000FFFFF and returns nullopt.
constexpr uint16_t kClosedBase = 0xFFF0, kClosedLimit = 0x0000;
}  // namespace

PciBridge::PciBridge(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t SecondaryBus,
                     uint8_t SubordinateBus)
    : PciFunction(std::move(Name), Address, VendorId, DeviceId, 0x01, BridgeClass) {
  Store(pci::PrimaryBus, 1, Address.Bus);
  Store(pci::SecondaryBus, 1, SecondaryBus);
  Store(pci::SubordinateBus, 1, SubordinateBus);
  // Primary, secondary and subordinate bus bytes are fully writable, so enumeration can renumber
  // the bridge and Claims sees the new numbers.
  SetWritable(pci::PrimaryBus, 3, 0xFFFFFF);
  for (uint16_t Register : {pci::MemoryBase, pci::MemoryLimit, pci::PrefetchableBase, pci::PrefetchableLimit}) {
    SetWritable(Register, 2, kWindowAddressBits);
  }
  SetMemoryWindow(std::nullopt);
  Store(pci::PrefetchableBase, 2, kClosedBase);
  Store(pci::PrefetchableLimit, 2, kClosedLimit);
}

void PciBridge::SetMemoryWindow(std::optional<PciWindow> Window) {
  // Example: a window 0xE0000000..0xE02FFFFF stores base 0xE000 and limit 0xE020, dropping the low
  // 20 bits of each.
  Store(pci::MemoryBase, 2, Window ? uint16_t(Window->Base >> 16) & kWindowAddressBits : kClosedBase);
  Store(pci::MemoryLimit, 2, Window ? uint16_t(Window->Limit >> 16) & kWindowAddressBits : kClosedLimit);
}

std::optional<PciWindow> PciBridge::WindowAt(uint16_t BaseRegister) const {
  const uint32_t Base = (Load(BaseRegister, 2) & kWindowAddressBits) << 16;
  // The limit register sits two bytes above its base, and its low 20 bits read as ones, so 0xE020
  // gives 0xE02FFFFF.
  const uint32_t Limit = ((Load(uint16_t(BaseRegister + 2), 2) & kWindowAddressBits) << 16) | 0xFFFFF;
  if (Base > Limit) return std::nullopt;
  return PciWindow{Base, Limit};
}

bool PciBridge::ForwardsMemory(uint64_t Address) const {
  if ((CommandRegister() & pci::CommandMemorySpace) == 0) return false;
  for (const std::optional<PciWindow> &W : {MemoryWindow(), PrefetchableWindow()}) {
    if (W && Address >= W->Base && Address <= W->Limit) return true;
  }
  return false;
}

}  // namespace emu
