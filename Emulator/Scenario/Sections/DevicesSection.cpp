// `devices`: the board's devices. An entry whose id names a device of the typical board changes
// that device (or removes it with "absent": true); any other entry adds a device of its kind.
#include <algorithm>
#include <map>
#include <set>

#include "../Devices/DeviceKinds.h"
#include "../ScenarioParser.h"
#include "../Sections.h"

namespace emu::scenario {
namespace {

// Every entry accepts these fields whatever its kind; each kind's own fields are added at the
// Fields construction below.
const std::vector<std::string_view> kCommonFields = {"id", "kind", "absent"};

// Builds the comma-separated kind names, in DeviceKinds order, for the unknown-kind message.
std::string KindList() {
  std::string List;
  for (const auto &K : DeviceKinds()) List += (List.empty() ? "" : ", ") + std::string(K.Name);
  return List;
}

// Picks the first "<kind>-N" not yet used, counting from 1, so the first added debugger becomes
// "debugger-1". The loop ends because the device list is finite.
std::string FreshId(const std::vector<DeviceSpec> &Devices, std::string_view Kind) {
  for (unsigned N = 1;; ++N) {
    std::string Id = std::string(Kind) + "-" + std::to_string(N);
    if (std::none_of(Devices.begin(), Devices.end(), [&](const DeviceSpec &D) { return D.Id == Id; })) return Id;
  }
}

// Only bridges and NICs have a PCI function. Other kinds get null and skip the PCI checks.
const PciFunctionSpec *PciOf(const DeviceConfig &C) {
  if (auto *B = std::get_if<PciBridgeSpec>(&C)) return &B->Pci;
  if (auto *N = std::get_if<PciNicSpec>(&C)) return &N->Pci;
  return nullptr;
}

// Conflicts between devices, reported at the entry that last touched the later device.
void CheckBoard(const std::vector<DeviceSpec> &Devices) {
  // The error carries the device's Where path instead of the path of the entry being read.
  auto Fail = [&](const DeviceSpec &D, const std::string &Message) { throw ScenarioError("", D.Where, Message); };
  std::map<uint16_t, std::string> Functions;
  std::map<std::pair<std::optional<SmbusRoute>, uint8_t>, std::string, std::less<>> SmbusTargets;
  // Switch addresses are collected in a first pass, so a device may sit behind a switch that
  // appears later in the list.
  std::set<uint8_t> Switches;
  for (const auto &D : Devices)
    if (auto *S = std::get_if<SmbusSwitchSpec>(&D.Config)) Switches.insert(S->Address);
  unsigned Debuggers = 0;
  for (const auto &D : Devices) {
    if (const PciFunctionSpec *Pci = PciOf(D.Config)) {
      // The first device in list order keeps the function, so the later device is the one
      // reported.
      auto [It, New] = Functions.emplace(Pci->Bdf(), D.Id);
      if (!New) Fail(D, "PCI function already taken by device \"" + It->second + "\"");
    }
    std::optional<std::pair<std::optional<SmbusRoute>, uint8_t>> Target;
    // A switch is keyed with no route, so it collides with a device at the same address directly
    // on the bus. Devices behind a switch are keyed by their route, so the same address can be
    // reused on another route.
    if (auto *S = std::get_if<SmbusSwitchSpec>(&D.Config)) Target.emplace(std::nullopt, S->Address);
    if (auto *S = std::get_if<SmbusDeviceSpec>(&D.Config)) {
      if (S->Behind && !Switches.count(S->Behind->Switch))
        Fail(D, "no smbus-switch at address " + std::to_string(S->Behind->Switch) + " to sit behind");
      Target.emplace(S->Behind, S->Address);
    }
    if (Target) {
      auto [It, New] = SmbusTargets.emplace(*Target, D.Id);
      if (!New) Fail(D, "SMBus address already taken by device \"" + It->second + "\"");
    }
    if (std::holds_alternative<DebuggerSpec>(D.Config) && ++Debuggers > 1) Fail(D, "the board has one debugger");
  }
  // A device answers at function 0 first: a board with another function and no function 0 cannot exist.
  for (const auto &D : Devices) {
    const PciFunctionSpec *Pci = PciOf(D.Config);
    // Clearing the low three bits of Bdf() gives the key of function 0 on the same device.
    if (Pci != nullptr && Pci->Function != 0 && Functions.count(Pci->Bdf() & ~7u) == 0)
      Fail(D, "PCI function " + std::to_string(Pci->Function) + " without a function 0 on its device: no board has one");
  }
}

}  // namespace

void ApplyDevices(const Node &Section, Scenario &Target) {
  Section.ExpectArray();
  auto &Devices = Target.Devices;
  for (size_t I = 0; I < Section.Value().size(); ++I) {
    Node Entry = Section.Element(I);
    Entry.ExpectObject();
    const Json &V = Entry.Value();

    std::optional<std::string> Id;
    if (V.contains("id")) {
      Id = Entry.Member("id").Text();
      if (Id->empty()) Entry.Member("id").Fail("expected a non-empty id");
    }
    // Existing stays at end() when there is no id or the id matches no device.
    auto Existing = Id ? std::find_if(Devices.begin(), Devices.end(), [&](const DeviceSpec &D) { return D.Id == *Id; })
                       : Devices.end();

    const DeviceKind *Kind = nullptr;
    if (V.contains("kind")) {
      Node KindNode = Entry.Member("kind");
      std::string Name = KindNode.Text();
      Kind = FindDeviceKind(Name);
      if (!Kind) KindNode.Fail("unknown device kind " + Json(Name).dump() + " (known: " + KindList() + ")");
      if (Existing != Devices.end() && Existing->Kind != Name)
        KindNode.Fail("device \"" + *Id + "\" is a " + Existing->Kind + ", not a " + Name);
    } else if (Existing != Devices.end()) {
      // When changing an existing device, "kind" may be left out; the kind then comes from the
      // device itself.
      Kind = FindDeviceKind(Existing->Kind);
    } else {
      Entry.Fail(Id ? "no device \"" + *Id + "\" on the board: a new device needs \"kind\"" : "missing field \"kind\"");
    }

    std::vector<std::string_view> Known = kCommonFields;
    // The kind's own fields join the common ones, so a field from another kind is reported as
    // unknown.
    Known.insert(Known.end(), Kind->Known.begin(), Kind->Known.end());
    Fields F(Entry, Known);

    bool Absent = false;
    F.Read("absent", Absent);
    if (Absent) {
      if (Existing == Devices.end()) Entry.Fail(Id ? "no device \"" + *Id + "\" to remove" : "\"absent\" needs the id of a device");
      // An absent entry may hold only id, absent and, if given, kind. For example, {"id": "nic2",
      // "absent": true} has size 2.
      if (V.size() > (V.contains("kind") ? 3u : 2u)) Entry.Fail("an absent device has no other fields");
      Devices.erase(Existing);
      continue;
    }

    if (Existing == Devices.end()) {
      // Required fields are checked only for new devices; an entry that changes a device may name
      // any subset.
      for (auto Required : Kind->Required)
        if (!F.Has(Required)) Entry.Fail("missing field \"" + std::string(Required) + "\"");
      // The new device starts from the kind's default config, and its Where is set just below.
      Existing = Devices.insert(Devices.end(), DeviceSpec{Id ? *Id : FreshId(Devices, Kind->Name),
                                                          std::string(Kind->Name), Kind->Make(), {}});
    }
    Kind->Apply(F, Existing->Config);
    // Where records the latest entry that touched the device; CheckBoard reports conflicts there.
    Existing->Where = Entry.Path();
  }
  // The board is checked once after all entries. A conflict that exists only between entries is
  // therefore accepted, while a later removal can make an earlier entry fail.
  CheckBoard(Devices);
}

}  // namespace emu::scenario
