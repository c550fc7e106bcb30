/*
 * Owns every function by address and answers configuration accesses by walking bridges from bus 0
 * to the target bus on each access, so renumbering a bridge changes reachability at once. PathTo
 * is the shared walk: Route uses it for configuration cycles, and ForwardsMemory uses it for BAR
 * accesses. Read and Write trace every access, whether or not a function answers.
 */
#include "Devices/Pci/PciHost.h"

#include <cstdio>
#include <stdexcept>

#include "Devices/Pci/PciBridge.h"

namespace emu {

PciFunction &PciHost::Add(std::unique_ptr<PciFunction> Function) {
  const PciAddress Address = Function->Address();
  // A duplicate address throws before the new function is attached, leaving the existing one in
  // place.
  if (mFunctions.count(Address) != 0) {
    throw std::invalid_argument("PCI function " + Address.ToString() + " of " + Function->Name() +
                                " is already taken by " + mFunctions.at(Address)->Name());
  }
  Function->AttachTo(*this);
  return *(mFunctions[Address] = std::move(Function));
}

PciFunction *PciHost::Find(PciAddress Address) const {
  auto It = mFunctions.find(Address);
  return It != mFunctions.end() ? It->second.get() : nullptr;
}

std::optional<std::vector<PciBridge *>> PciHost::PathTo(uint8_t Bus) const {
  std::vector<PciBridge *> Path;
  unsigned Current = 0;
  while (Current != Bus) {
    PciBridge *Next = nullptr;
    // The map is ordered by bus, device and function, so lower_bound starts at the first function
    // on Current and the loop stops at the next bus; the lowest-numbered bridge claiming Bus wins.
    for (auto It = mFunctions.lower_bound({uint8_t(Current), 0, 0}); It != mFunctions.end() && It->first.Bus == Current;
         ++It) {
      auto *Bridge = dynamic_cast<PciBridge *>(It->second.get());
      if (Bridge != nullptr && Bridge->Claims(Bus)) {
        Next = Bridge;
        break;
      }
    }
    // Nobody claims the cycle, or a bridge that would send it back up or round in a loop.
    if (Next == nullptr || Next->SecondaryBus() <= Current) return std::nullopt;
    Path.push_back(Next);
    Current = Next->SecondaryBus();
  }
  return Path;
}

// A missing path and a missing function both give nullptr, which Read and Write treat as a master
// abort.
PciFunction *PciHost::Route(PciAddress Address) const { return PathTo(Address.Bus) ? Find(Address) : nullptr; }

bool PciHost::ForwardsMemory(const PciFunction &Function, uint64_t Address) const {
  const auto Path = PathTo(Function.Address().Bus);
  if (!Path) return false;
  for (PciBridge *Bridge : *Path) {
    // Every bridge on the path must forward; for example, bus 2 behind two bridges needs both
    // windows to cover Address and both memory-space bits set.
    if (!Bridge->ForwardsMemory(Address)) return false;
  }
  return true;
}

uint32_t PciHost::Read(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width) {
  PciFunction *Function = Route(Address);
  // Width 2 gives 0xFFFF, and width 4 avoids shifting by 32.
  const uint32_t AllOnes = Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
  // The function's value is also cut to Width bytes.
  const uint32_t Value = Function != nullptr ? Function->ConfigRead(Offset, Width) & AllOnes : AllOnes;
  TraceAccess(Path, false, Address, Offset, Width, Value, Function);
  return Value;
}

void PciHost::Write(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width, uint32_t Value) {
  PciFunction *Function = Route(Address);
  // The trace records the value as written, before the function's write mask applies.
  TraceAccess(Path, true, Address, Offset, Width, Value, Function);
  if (Function != nullptr) Function->ConfigWrite(Offset, Width, Value);
}

void PciHost::TraceAccess(const char *Path, bool IsWrite, PciAddress Address, uint16_t Offset, unsigned Width,
                          uint32_t Value, const PciFunction *Function) {
  if (!mTrace.RecordAccesses()) return;
  char Text[96];
  // %0*x pads the value to two hex digits per byte, so a width-1 read of zero prints 0x00.
  std::snprintf(Text, sizeof Text, "%s %s [0x%03x] %c%u %s 0x%0*x", Path, Address.ToString().c_str(), Offset,
                IsWrite ? 'w' : 'r', Width, IsWrite ? "<-" : "=", int(Width * 2), Value);
  mTrace.Add({.Kind = EventKind::Fact, .Width = uint8_t(Width), .Address = Offset, .Value = Value,
              .Who = Function != nullptr ? Function->Name() : "pci", .What = "pci-config", .Text = Text});
}

}  // namespace emu
