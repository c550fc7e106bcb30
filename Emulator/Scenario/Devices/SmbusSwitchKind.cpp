// "smbus-switch": an SMBus channel switch; a write of a one-hot mask selects its channels.
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Switch = std::get<SmbusSwitchSpec>(Config);
  if (auto A = F.Get("address")) Switch.Address = uint8_t(A->Unsigned(0x7F));
  F.Read("initialChannels", Switch.InitialChannels);
  F.Read("failWrites", Switch.FailWrites);
}

}  // namespace

const DeviceKind kSmbusSwitchKind = {"smbus-switch",
                                     {"address", "initialChannels", "failWrites"},
                                     {"address"},
                                     [] { return DeviceConfig{SmbusSwitchSpec{}}; },
                                     Apply};

}  // namespace emu::scenario
