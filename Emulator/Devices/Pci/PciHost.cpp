#include "Devices/Pci/PciHost.h"

#include <cstdio>
#include <stdexcept>

namespace emu {

PciFunction &PciHost::Add(std::unique_ptr<PciFunction> Function) {
  const PciAddress Address = Function->Address();
  if (mFunctions.count(Address) != 0) {
    throw std::invalid_argument("PCI function " + Address.ToString() + " of " + Function->Name() +
                                " is already taken by " + mFunctions.at(Address)->Name());
  }
  return *(mFunctions[Address] = std::move(Function));
}

PciFunction *PciHost::Find(PciAddress Address) const {
  auto It = mFunctions.find(Address);
  return It != mFunctions.end() ? It->second.get() : nullptr;
}

uint32_t PciHost::Read(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width) {
  PciFunction *Function = Find(Address);
  const uint32_t AllOnes = Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
  const uint32_t Value = Function != nullptr ? Function->ConfigRead(Offset, Width) & AllOnes : AllOnes;
  TraceAccess(Path, false, Address, Offset, Width, Value, Function);
  return Value;
}

void PciHost::Write(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width, uint32_t Value) {
  PciFunction *Function = Find(Address);
  TraceAccess(Path, true, Address, Offset, Width, Value, Function);
  if (Function != nullptr) Function->ConfigWrite(Offset, Width, Value);
}

void PciHost::TraceAccess(const char *Path, bool IsWrite, PciAddress Address, uint16_t Offset, unsigned Width,
                          uint32_t Value, const PciFunction *Function) {
  if (!mTrace.RecordAccesses()) return;
  char Text[96];
  std::snprintf(Text, sizeof Text, "%s %s [0x%03x] %c%u %s 0x%0*x", Path, Address.ToString().c_str(), Offset,
                IsWrite ? 'w' : 'r', Width, IsWrite ? "<-" : "=", int(Width * 2), Value);
  mTrace.Add({.Kind = EventKind::Fact, .Width = uint8_t(Width), .Address = Offset, .Value = Value,
              .Who = Function != nullptr ? Function->Name() : "pci", .What = "pci-config", .Text = Text});
}

}  // namespace emu
