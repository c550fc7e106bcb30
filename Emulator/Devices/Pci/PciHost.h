// The PCI configuration space of the board: every function by bus, device and function. Both
// access paths (EcamWindow and ConfigPorts) come here, so they see the same registers. A function
// that is absent reads all ones and ignores writes. Each access is traced as a decoded fact
// ("ecam 01:00.0 [0x004] r1 = 0x00") while the trace records accesses.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "Devices/Pci/PciFunction.h"
#include "Machine/Trace.h"

namespace emu {

class PciHost {
 public:
  explicit PciHost(Trace &T) : mTrace(T) {}

  // Adds a function; throws std::invalid_argument when its address is taken.
  PciFunction &Add(std::unique_ptr<PciFunction> Function);
  PciFunction *Find(PciAddress Address) const;
  const std::map<PciAddress, std::unique_ptr<PciFunction>> &Functions() const { return mFunctions; }

  // Path names the access path for the trace ("ecam", "cf8").
  uint32_t Read(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width);
  void Write(const char *Path, PciAddress Address, uint16_t Offset, unsigned Width, uint32_t Value);

 private:
  void TraceAccess(const char *Path, bool IsWrite, PciAddress Address, uint16_t Offset, unsigned Width,
                   uint32_t Value, const PciFunction *Function);

  Trace &mTrace;
  std::map<PciAddress, std::unique_ptr<PciFunction>> mFunctions;
};

}  // namespace emu
