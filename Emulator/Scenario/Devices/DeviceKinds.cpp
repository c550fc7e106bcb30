/*
 * Holds the table of device kinds, the lookup by kind name, and the reader for the ready scripts
 * that several kinds share.
 */
#include "DeviceKinds.h"

namespace emu::scenario {

const std::vector<DeviceKind> &DeviceKinds() {
  // Built on the first call, from copies of each kind's global.
  static const std::vector<DeviceKind> kKinds = {kUartKind,        kPciBridgeKind,   kPciNicKind,
                                                 kSmbusSwitchKind, kSmbusDeviceKind, kDebuggerKind};
  return kKinds;
}

const DeviceKind *FindDeviceKind(std::string_view Name) {
  for (const auto &K : DeviceKinds())
    if (K.Name == Name) return &K;
  return nullptr;
}

ReadyScript ReadReadyScript(const Node &N) {
  if (N.Value().is_object()) {
    Fields F(N, {"readyAfter"});
    auto After = F.Get("readyAfter");
    if (!After) N.Fail("missing field \"readyAfter\"");
    // The object form accepts only the readyAfter field, bounded by 0xFFFFFFFF.
    return ReadyScript{ReadyScript::Mode::After, uint32_t(After->Unsigned(0xFFFFFFFF))};
  }
  if (!N.Value().is_string()) N.Fail("expected \"always-ready\", \"never-ready\" or {\"readyAfter\": k}");
  return ReadyScript{N.Choice<ReadyScript::Mode>(
      {{"always-ready", ReadyScript::Mode::Always}, {"never-ready", ReadyScript::Mode::Never}})};
}

}  // namespace emu::scenario
