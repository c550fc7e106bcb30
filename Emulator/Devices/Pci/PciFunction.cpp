/*
 * Keeps a function's 256-byte header as stored bytes plus a per-byte write mask. Configuration
 * accesses go to whichever capability owns the range. After each addition, the capability chain,
 * the pointer register and the status bit are updated to match. Store and Load bypass the mask and
 * set read-only values, while ConfigWrite applies the mask and then calls HeaderWritten so a kind
 * can react.
 */
#include "Devices/Pci/PciFunction.h"

#include <cstdio>

namespace emu {

std::string PciAddress::ToString() const {
  char Text[16];
  // Bus and device print as two hex digits and the function as one; bus 1, device 0, function 0
  // gives 01:00.0.
  std::snprintf(Text, sizeof Text, "%02x:%02x.%x", Bus, Device, Function);
  return Text;
}

PciFunction::PciFunction(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t HeaderType,
                         uint32_t ClassCode)
    : mName(std::move(Name)), mAddress(Address) {
  Store(pci::VendorId, 2, VendorId);
  Store(pci::DeviceId, 2, DeviceId);
  Store(pci::ClassCode, 3, ClassCode);
  Store(pci::HeaderType, 1, HeaderType);
  // 0x0547 makes command bits 0, 1, 2, 6, 8 and 10 writable; any other header byte stays read-only
  // unless a kind sets its mask.
  SetWritable(pci::Command, 2, 0x0547);  // I/O, memory, bus master, parity, SERR, interrupt disable
  SetWritable(pci::InterruptLine, 1, 0xFF);
}

void PciFunction::SetWritable(uint16_t Offset, unsigned Width, uint32_t Mask) {
  for (unsigned I = 0; I < Width; I++) mWritable[Offset + I] = uint8_t(Mask >> (8 * I));
}

void PciFunction::Store(uint16_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned I = 0; I < Width; I++) mConfig[Offset + I] = uint8_t(Value >> (8 * I));
}

uint32_t PciFunction::Load(uint16_t Offset, unsigned Width) const {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width; I++) Value |= uint32_t(mConfig[Offset + I]) << (8 * I);
  return Value;
}

PciCapability *PciFunction::CapabilityAt(uint16_t Offset, unsigned Width) const {
  for (const auto &Cap : mCapabilities) {
    // Tests whether [Offset, Offset + Width) overlaps the capability's range; the first capability
    // in insertion order wins.
    if (Offset < Cap->Offset() + Cap->Size() && Offset + Width > Cap->Offset()) return Cap.get();
  }
  return nullptr;
}

uint32_t PciFunction::ConfigRead(uint16_t Offset, unsigned Width) {
  // Offsets 0x100 and above (extended space) read as zero.
  if (Offset >= pci::HeaderSpaceSize) return 0;
  PciCapability *Cap = CapabilityAt(Offset, Width);
  if (Cap == nullptr) return Load(Offset, Width);
  if (Offset >= Cap->Offset() && Offset + Width <= Cap->Offset() + Cap->Size()) {
    return Cap->Read(uint16_t(Offset - Cap->Offset()), Width);
  }
  // An access across a capability's edge: byte by byte.
  uint32_t Value = 0;
  // Each byte is resolved again on its own, so a dword straddling header and capability takes
  // header bytes from mConfig and the rest from the capability.
  for (unsigned I = 0; I < Width; I++) Value |= (ConfigRead(uint16_t(Offset + I), 1) & 0xFF) << (8 * I);
  return Value;
}

void PciFunction::ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value) {
  // Writes to extended space are dropped.
  if (Offset >= pci::HeaderSpaceSize) return;
  PciCapability *Cap = CapabilityAt(Offset, Width);
  if (Cap != nullptr && Offset >= Cap->Offset() && Offset + Width <= Cap->Offset() + Cap->Size()) {
    Cap->Write(uint16_t(Offset - Cap->Offset()), Width, Value);
    return;
  }
  if (Cap != nullptr) {
    // Same byte-by-byte split as reads, so each byte goes either to its capability or through the
    // header mask.
    for (unsigned I = 0; I < Width; I++) ConfigWrite(uint16_t(Offset + I), 1, (Value >> (8 * I)) & 0xFF);
    return;
  }
  for (unsigned I = 0; I < Width; I++) {
    const uint8_t Mask = mWritable[Offset + I];
    const uint8_t Byte = uint8_t(Value >> (8 * I));
    // Only masked bits change: with mask 0x47 and stored byte 0x00, writing 0xFF leaves 0x47.
    mConfig[Offset + I] = uint8_t((mConfig[Offset + I] & ~Mask) | (Byte & Mask));
  }
  // Runs even when no bit changed; writes handled by a capability never reach it.
  HeaderWritten(Offset, Width);
}

PciCapability &PciFunction::AddCapability(std::unique_ptr<PciCapability> Capability) {
  mCapabilities.push_back(std::move(Capability));
  RelinkCapabilities();
  return *mCapabilities.back();
}

void PciFunction::RelinkCapabilities() {
  for (size_t I = 0; I < mCapabilities.size(); I++) {
    auto &Cap = *mCapabilities[I];
    // The last capability gets next 0, ending the list, unless it names its own next pointer.
    const uint8_t Following = I + 1 < mCapabilities.size() ? mCapabilities[I + 1]->Offset() : 0;
    Cap.SetNext(Cap.FixedNext().value_or(Following));
  }
  // The pointer register and the status capability-list bit both follow whether the list is empty.
  Store(pci::CapabilityPointer, 1, mCapabilities.empty() ? 0 : mCapabilities.front()->Offset());
  uint16_t Status = uint16_t(Load(pci::Status, 2));
  Status = mCapabilities.empty() ? uint16_t(Status & ~pci::StatusCapabilityList)
                                 : uint16_t(Status | pci::StatusCapabilityList);
  Store(pci::Status, 2, Status);
}

}  // namespace emu
