/*
 * Serves a plain capability: offsets 0 and 1 return the ID and next-pointer bytes, and every later
 * byte reads as zero.
 */
#include "Devices/Pci/PciCapability.h"

namespace emu {

uint32_t PciCapability::Read(uint16_t Offset, unsigned Width) {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width; I++) {
    const unsigned At = Offset + I;
    const uint8_t Byte = At < 2 ? uint8_t(HeaderWord() >> (8 * At)) : 0;
    Value |= uint32_t(Byte) << (8 * I);
  }
  return Value;
}

}  // namespace emu
