// "pci-bridge": a PCI-to-PCI bridge; the firmware searches its secondary..subordinate bus range,
// and memory accesses reach the BARs behind it through its memory window.
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Bridge = std::get<PciBridgeSpec>(Config);
  ApplyPciFunction(F, Bridge.Pci);
  F.Read("secondaryBus", Bridge.SecondaryBus);
  F.Read("subordinateBus", Bridge.SubordinateBus);
  if (auto Window = F.Get("memoryWindow")) {
    Bridge.CoveringWindow = false;
    Bridge.MemoryWindow.reset();
    if (Window->Value().is_null()) return;  // closed
    Fields W(*Window, {"base", "limit"});
    PciWindowSpec Spec;
    auto Base = W.Get("base"), Limit = W.Get("limit");
    if (!Base || !Limit) Window->Fail("expected {\"base\": ..., \"limit\": ...} or null");
    Spec.Base = uint32_t(Base->Unsigned(0xFFFFFFFF));
    Spec.Limit = uint32_t(Limit->Unsigned(0xFFFFFFFF));
    if ((Spec.Base & 0xFFFFF) != 0) Base->Fail("expected a base on a 1 MiB boundary");
    if ((Spec.Limit & 0xFFFFF) != 0xFFFFF) Limit->Fail("expected a limit one byte below a 1 MiB boundary");
    if (Spec.Base > Spec.Limit) Window->Fail("the base lies above the limit");
    Bridge.MemoryWindow = Spec;
  }
}

}  // namespace

const DeviceKind kPciBridgeKind = {"pci-bridge",
                                   PciFields({"secondaryBus", "subordinateBus", "memoryWindow"}),
                                   {"bus", "device", "function"},
                                   [] {
                                     // Enumeration firmware leaves a bridge with memory space and bus mastering on.
                                     PciBridgeSpec Bridge;
                                     Bridge.Pci.Command = 0x0006;
                                     return DeviceConfig{Bridge};
                                   },
                                   Apply};

}  // namespace emu::scenario
