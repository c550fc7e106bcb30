// `sequence`: the order of the run: which images are dispatched and when the outside world
// installs PPIs and protocols, signals events and raises SMIs.
#include <algorithm>

#include "../Sections.h"

namespace emu::scenario {
namespace {

// Keeps the input order. Each name must come from ModuleNames() and appear once, and PlatformPei
// may appear only first, so ["PlatformDxe", "PlatformPei"] fails at [1].
std::vector<std::string> ReadModules(const Node &N) {
  N.ExpectArray();
  std::vector<std::string> Modules;
  for (size_t I = 0; I < N.Value().size(); ++I) {
    Node Entry = N.Element(I);
    std::string Name = Entry.Text();
    const auto &Names = ModuleNames();
    if (std::find(Names.begin(), Names.end(), Name) == Names.end())
      Entry.Fail("unknown image " + Json(Name).dump() + " (known: PlatformPei, PlatformDxe, PlatformSmm)");
    if (std::find(Modules.begin(), Modules.end(), Name) != Modules.end()) Entry.Fail("image listed twice");
    // The PEI phase ends before the DXE phase begins.
    if (Name == "PlatformPei" && !Modules.empty()) Entry.Fail("PlatformPei runs before the DXE-phase images");
    Modules.push_back(Name);
  }
  return Modules;
}

}  // namespace

void ApplySequence(const Node &Section, Scenario &Target) {
  Fields F(Section, {"modules", "smbus2Ppi", "channelSetupPpi", "triggerInstallsBefore", "triggerInstalls",
                     "readyToLock", "readyToBootSignals", "smis"});
  SequenceSpec &Seq = Target.Sequence;
  // A given modules list replaces the default list entirely.
  if (auto M = F.Get("modules")) Seq.Modules = ReadModules(*M);
  if (auto T = F.Get("smbus2Ppi")) Seq.Smbus2Ppi = ReadTiming(*T);
  if (auto T = F.Get("channelSetupPpi")) Seq.ChannelSetupPpi = ReadTiming(*T);
  if (auto T = F.Get("readyToLock")) Seq.ReadyToLock = ReadTiming(*T);
  // The three counts are limited to 0..1000.
  if (auto N = F.Get("triggerInstallsBefore")) Seq.TriggerInstallsBefore = uint32_t(N->Unsigned(1000));
  if (auto N = F.Get("triggerInstalls")) Seq.TriggerInstalls = uint32_t(N->Unsigned(1000));
  if (auto N = F.Get("readyToBootSignals")) Seq.ReadyToBootSignals = uint32_t(N->Unsigned(1000));
  if (auto S = F.Get("smis")) {
    S->ExpectArray();
    // A given smis list replaces the existing one rather than adding to it, and an empty array
    // leaves none.
    Seq.Smis.clear();
    for (size_t I = 0; I < S->Value().size(); ++I)
      Seq.Smis.push_back(S->Element(I).Choice<SmiKind>({{"s5", SmiKind::S5}, {"power-button", SmiKind::PowerButton}}));
  }
}

}  // namespace emu::scenario
