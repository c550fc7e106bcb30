// "pci-bridge": a PCI-to-PCI bridge; the firmware searches its secondary..subordinate bus range.
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Bridge = std::get<PciBridgeSpec>(Config);
  ApplyPciFunction(F, Bridge.Pci);
  F.Read("secondaryBus", Bridge.SecondaryBus);
  F.Read("subordinateBus", Bridge.SubordinateBus);
}

}  // namespace

const DeviceKind kPciBridgeKind = {"pci-bridge",
                                   PciFields({"secondaryBus", "subordinateBus"}),
                                   {"bus", "device", "function"},
                                   [] { return DeviceConfig{PciBridgeSpec{}}; },
                                   Apply};

}  // namespace emu::scenario
