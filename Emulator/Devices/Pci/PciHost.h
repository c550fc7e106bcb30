// The PCI configuration space of the board as the processor reaches it. A configuration cycle
// enters at bus 0 (the host bridge): a type 0 cycle there reaches the function on bus 0. A cycle
// for another bus travels only through bridges: on each bus, the bridge whose secondary..
// subordinate range holds the target claims it (type 1) and passes it to its secondary bus, where
// it becomes a type 0 cycle once the target is that bus. A cycle nobody claims, or for a function
// that is absent, ends in a master abort: it reads all ones and a write goes nowhere.
//
// A function sits on the bus its address names; which bridges lead there is decided by their bus
// numbers at the time of the access, so a function behind a bridge whose range misses its bus is
// out of reach. Each access is traced as a decoded fact ("ecam 01:00.0 [0x004] r1 = 0x00") while
// the trace records accesses.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/Pci/PciFunction.h"
#include "Machine/Trace.h"

namespace emu {

class PciBridge;

class PciHost {
 public:
  explicit PciHost(Trace &T) : mTrace(T) {}

  // Adds a function; throws std::invalid_argument when its address is taken.
  PciFunction &Add(std::unique_ptr<PciFunction> Function);
  // The function at Address, reachable or not.
  PciFunction *Find(PciAddress Address) const;
  const std::map<PciAddress, std::unique_ptr<PciFunction>> &Functions() const { return mFunctions; }

  // The bridges a configuration cycle for Bus passes, from bus 0 down; nullopt when no chain of
  // bridges leads there.
  std::optional<std::vector<PciBridge *>> PathTo(uint8_t Bus) const;
  // The function a configuration cycle for Address reaches, or nullptr.
  PciFunction *Route(PciAddress Address) const;
  // Whether a memory access at Address reaches the bus of Function: every bridge on the way to
  // it forwards the address.
  bool ForwardsMemory(const PciFunction &Function, uint64_t Address) const;

  // Path names the access path for the trace ("ecam", "cf8"). Width 1..4 bytes at Offset, within
  // one dword (the bytes a byte-enabled dword access enables).
  uint32_t Read(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width);
  void Write(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width, uint32_t Value);

 private:
  void TraceAccess(const char *Path, bool IsWrite, PciAddress Address, uint16_t Offset, unsigned Width,
                   uint32_t Value, const PciFunction *Function);

  Trace &mTrace;
  std::map<PciAddress, std::unique_ptr<PciFunction>> mFunctions;
};

}  // namespace emu
