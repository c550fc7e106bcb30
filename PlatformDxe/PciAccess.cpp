//
// PCI configuration access through the hardware seam.
//
#include "PciAccess.h"

#include "HardwareSeam.h"

namespace {

constexpr UINT16 kConfigAddressPort = 0xCF8;
constexpr UINT16 kConfigDataPort = 0xCFC;
constexpr UINT32 kConfigEnable = 0x80000000u;

// A bus/device/function word packs the bus in bits 15..8, the device in 7..3 and the function in
// 2..0; for 0x0201 that is bus 2, device 0, function 1.
UINT32 BusOf(UINT16 Bdf) { return (UINT32)(Bdf >> 8) & 0xFF; }
UINT32 DeviceOf(UINT16 Bdf) { return (UINT32)(Bdf >> 3) & 0x1F; }
UINT32 FunctionOf(UINT16 Bdf) { return (UINT32)Bdf & 0x07; }

}  // namespace

// Each bus takes 1 MiB, each device 32 KiB and each function 4 KiB: bus 6, device 0, function 0 at
// offset 0x10 gives 0xE0600010.
UINT32 PciEcamAddress(UINT16 Bdf, UINT32 Offset) {
  return PCI_ECAM_BASE + BusOf(Bdf) * 0x100000u + DeviceOf(Bdf) * 0x8000u + FunctionOf(Bdf) * 0x1000u + Offset;
}

UINT8 PciRead8(UINT16 Bdf, UINT32 Offset) { return SeamMemRead8(PciEcamAddress(Bdf, Offset)); }
UINT16 PciRead16(UINT16 Bdf, UINT32 Offset) { return SeamMemRead16(PciEcamAddress(Bdf, Offset)); }
UINT32 PciRead32(UINT16 Bdf, UINT32 Offset) { return SeamMemRead32(PciEcamAddress(Bdf, Offset)); }
VOID PciWrite8(UINT16 Bdf, UINT32 Offset, UINT8 Value) { SeamMemWrite8(PciEcamAddress(Bdf, Offset), Value); }
VOID PciWrite16(UINT16 Bdf, UINT32 Offset, UINT16 Value) { SeamMemWrite16(PciEcamAddress(Bdf, Offset), Value); }

// The address write must come before the data read; for 0x0201 at offset 0x34 the address dword is
// 0x80020134.
UINT32 PciPortRead32(UINT16 Bdf, UINT8 Offset) {
  SeamIoWrite32(kConfigAddressPort,
                kConfigEnable | BusOf(Bdf) << 16 | DeviceOf(Bdf) << 11 | FunctionOf(Bdf) << 8 | Offset);
  return SeamIoRead32(kConfigDataPort);
}
