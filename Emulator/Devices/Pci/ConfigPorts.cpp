/*
 * Decodes PCI configuration mechanism 1: the latched address register picks bus, device, function
 * and dword, and each data-window access goes to the PCI host at that dword plus its byte offset.
 */
#include "Devices/Pci/ConfigPorts.h"

namespace emu {

bool ConfigPorts::AcceptsWidth(uint64_t Offset, unsigned Width) const {
  // Below the data window, only a 32-bit access at 0xCF8 is accepted.
  if (Offset < DataWindow) return Offset == AddressRegister && Width == 4;
  // Data accesses must be naturally aligned, so a 2-byte access is taken at 0xCFE but not at
  // 0xCFD.
  return (Width == 1 || Width == 2 || Width == 4) && (Offset - DataWindow) % Width == 0;
}

PciAddress ConfigPorts::Target() const {
  return {uint8_t(mAddress >> 16), uint8_t((mAddress >> 11) & 0x1F), uint8_t((mAddress >> 8) & 0x7)};
}

uint32_t ConfigPorts::Read(uint64_t Offset, unsigned Width) {
  switch (Offset) {
    case AddressRegister: return mAddress;
    default:
      if ((mAddress & Enable) == 0) return 0xFFFFFFFF;
      return mHost.Read("cf8", Target(), Register(Offset), Width);
  }
}

void ConfigPorts::Write(uint64_t Offset, unsigned Width, uint32_t Value) {
  switch (Offset) {
    // The mask keeps the enable bit and bits 23..2, dropping reserved bits 30..24 and the two low
    // bits.
    case AddressRegister: mAddress = Value & 0x80FFFFFC; break;
    default:
      if ((mAddress & Enable) != 0) mHost.Write("cf8", Target(), Register(Offset), Width, Value);
      break;
  }
}

}  // namespace emu
