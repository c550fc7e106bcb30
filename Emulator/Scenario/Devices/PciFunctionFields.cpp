// The configuration-header fields every PCI function kind shares.
#include "DeviceKinds.h"

namespace emu::scenario {

namespace {
// Constant-initialised: the kind tables of other files build their field lists from it while
// their own globals are initialised.
constexpr std::string_view kPciFunctionFields[] = {"bus",      "device",  "function", "vendorId",
                                                   "deviceId", "command", "bar0",     "capabilities"};
}  // namespace

std::vector<std::string_view> PciFields(std::initializer_list<std::string_view> Own) {
  std::vector<std::string_view> All(std::begin(kPciFunctionFields), std::end(kPciFunctionFields));
  All.insert(All.end(), Own.begin(), Own.end());
  return All;
}

void ApplyPciFunction(const Fields &F, PciFunctionSpec &Pci) {
  F.Read("bus", Pci.Bus);
  if (auto D = F.Get("device")) Pci.Device = uint8_t(D->Unsigned(31));
  if (auto Fn = F.Get("function")) Pci.Function = uint8_t(Fn->Unsigned(7));
  F.Read("vendorId", Pci.VendorId);
  F.Read("deviceId", Pci.DeviceId);
  F.Read("command", Pci.Command);
  F.Read("bar0", Pci.Bar0);
  if (auto Caps = F.Get("capabilities")) {
    // Capabilities live in the device-specific area 0x40..0xFF, dword aligned.
    Caps->ExpectArray();
    Pci.Capabilities.clear();
    for (size_t I = 0; I < Caps->Value().size(); ++I) {
      Node Entry = Caps->Element(I);
      Fields C(Entry, {"id", "offset", "next"});
      PciCapabilitySpec Cap;
      C.Read("id", Cap.Id);
      auto Offset = C.Get("offset");
      if (!Offset) Entry.Fail("missing field \"offset\"");
      Cap.Offset = uint8_t(Offset->UnsignedIn(0x40, 0xFC));
      if (Cap.Offset % 4) Offset->Fail("expected a dword-aligned offset");
      C.Read("next", Cap.Next);
      for (const auto &Earlier : Pci.Capabilities)
        if (Earlier.Offset == Cap.Offset) Offset->Fail("another capability already sits at this offset");
      Pci.Capabilities.push_back(Cap);
    }
  }
}

}  // namespace emu::scenario
