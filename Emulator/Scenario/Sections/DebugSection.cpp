// `debug`: overrides of the 64-bit modules' build-time debug settings for this run.
#include "../Sections.h"

namespace emu::scenario {

void ApplyDebug(const Node &Section, Scenario &Target) {
  Fields F(Section, {"debugOutputEnable", "dbgPortAllowed", "defaultLevelMask", "uartBaseAddress", "redirectIoPort"});
  DebugSettingsSpec &D = Target.Debug;
  // The two flags are BOOLEAN bytes whose exact value matters (1 is not the same as 2), so they
  // take true/false or any byte value.
  auto Flag = [&](std::string_view Name, std::optional<uint8_t> &Out) {
    if (auto N = F.Get(Name)) Out = N->Value().is_boolean() ? uint8_t(N->Boolean()) : uint8_t(N->Unsigned(0xFF));
  };
  Flag("debugOutputEnable", D.DebugOutputEnable);
  Flag("dbgPortAllowed", D.DbgPortAllowed);
  F.Read("defaultLevelMask", D.DefaultLevelMask);
  F.Read("uartBaseAddress", D.UartBaseAddress);
  F.Read("redirectIoPort", D.RedirectIoPort);
}

}  // namespace emu::scenario
