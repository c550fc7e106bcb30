// "smbus-device": a byte-register SMBus device, on the main segment or behind a switch channel.
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

// Each field is applied only when present, so fields not given keep the configuration's current
// values.
void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Dev = std::get<SmbusDeviceSpec>(Config);
  // Bounded by 0x7F, the top of the 7-bit address range.
  if (auto A = F.Get("address")) Dev.Address = uint8_t(A->Unsigned(0x7F));
  if (auto B = F.Get("behind")) {
    // Null removes the route, putting the device back on the main segment.
    if (B->Value().is_null()) {
      Dev.Behind.reset();
    } else {
      Fields R(*B, {"switch", "channel"});
      auto Switch = R.Get("switch");
      auto Channel = R.Get("channel");
      if (!Switch || !Channel) B->Fail("expected {\"switch\": address, \"channel\": one-hot mask}");
      SmbusRoute Route{uint8_t(Switch->Unsigned(0x7F)), uint8_t(Channel->Unsigned(0xFF))};
      // A mask with exactly one bit set gives zero when ANDed with itself minus one. For example,
      // 0x04 & 0x03 is 0 and passes, while 0x05 & 0x04 is 0x04 and fails.
      if (Route.Channel == 0 || (Route.Channel & (Route.Channel - 1)))
        Channel->Fail("expected a one-hot channel mask (one bit of 0x01..0x80)");
      Dev.Behind = Route;
    }
  }
  if (auto Registers = F.Get("registers")) {
    Registers->ExpectObject();
    for (const auto &[Key, Value] : Registers->Value().items()) {
      Node Entry = Registers->Member(Key);
      // Keys are decimal or 0x-prefixed hex, so "16" and "0x10" name the same register. Entries
      // are merged into the existing registers rather than replacing them.
      auto Register = ParseUnsignedText(Key, 0xFF);
      if (!Register) Entry.Fail("expected a register number " + RangeText(0, 0xFF) + " as the key");
      Dev.Registers[uint8_t(*Register)] = uint8_t(Entry.Unsigned(0xFF));
    }
  }
  F.Read("failReads", Dev.FailReads);
  F.Read("failWrites", Dev.FailWrites);
}

}  // namespace

const DeviceKind kSmbusDeviceKind = {"smbus-device",
                                     {"address", "behind", "registers", "failReads", "failWrites"},
                                     {"address"},
                                     [] { return DeviceConfig{SmbusDeviceSpec{}}; },
                                     Apply};

}  // namespace emu::scenario
