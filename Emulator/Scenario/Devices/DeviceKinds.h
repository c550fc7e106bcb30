// Device kinds of the `devices` section. Each kind is one small file with the fields it knows and
// a function that applies them onto its configuration; DeviceKinds() lists them all. A new kind is
// a new alternative of DeviceConfig (Scenario.h), a new file here and one row in the table.
#pragma once
#include <string_view>
#include <vector>

#include "../JsonNode.h"

namespace emu::scenario {

struct DeviceKind {
  std::string_view Name;                  // the scenario's "kind"
  std::vector<std::string_view> Known;    // the kind's own fields
  std::vector<std::string_view> Required; // fields a new device of this kind must give
  DeviceConfig (*Make)();                 // configuration of a new device before its fields apply
  void (*Apply)(const Fields &F, DeviceConfig &Config);
};

const std::vector<DeviceKind> &DeviceKinds();
const DeviceKind *FindDeviceKind(std::string_view Name);

// The kinds, one per file.
extern const DeviceKind kUartKind;
extern const DeviceKind kPciBridgeKind;
extern const DeviceKind kPciNicKind;
extern const DeviceKind kSmbusSwitchKind;
extern const DeviceKind kSmbusDeviceKind;
extern const DeviceKind kDebuggerKind;

// Shared field readers.
// "always-ready", "never-ready" or {"readyAfter": k}.
ReadyScript ReadReadyScript(const Node &N);
// The configuration-header fields every PCI function has.
void ApplyPciFunction(const Fields &F, PciFunctionSpec &Pci);
// Known and required field lists of a PCI kind: the common ones plus the kind's own.
std::vector<std::string_view> PciFields(std::initializer_list<std::string_view> Own);

}  // namespace emu::scenario
