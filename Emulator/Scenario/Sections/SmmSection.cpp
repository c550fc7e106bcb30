// `smm`: the SMM environment the SMM driver meets.
#include "../Sections.h"

namespace emu::scenario {
namespace {

// Each range needs cpuStart or physicalStart. When only one is given, the other copies it, so
// {"physicalStart": 4096} also sets CpuStart to 4096.
std::vector<SmramRangeSpec> ReadRanges(const Node &N) {
  N.ExpectArray();
  std::vector<SmramRangeSpec> Ranges;
  for (size_t I = 0; I < N.Value().size(); ++I) {
    Node Entry = N.Element(I);
    Fields F(Entry, {"physicalStart", "cpuStart", "physicalSize", "regionState"});
    SmramRangeSpec R;
    if (!F.Has("cpuStart") && !F.Has("physicalStart")) Entry.Fail("missing field \"cpuStart\"");
    F.Read("physicalStart", R.PhysicalStart);
    // The copy happens before cpuStart is read, so an explicit cpuStart still wins.
    R.CpuStart = R.PhysicalStart;
    F.Read("cpuStart", R.CpuStart);
    // With only cpuStart given, physicalStart takes its value.
    if (!F.Has("physicalStart")) R.PhysicalStart = R.CpuStart;
    F.Read("physicalSize", R.PhysicalSize);
    F.Read("regionState", R.RegionState);
    Ranges.push_back(R);
  }
  return Ranges;
}

}  // namespace

void ApplySmm(const Node &Section, Scenario &Target) {
  Fields F(Section, {"smmBase2", "inSmm", "smmAccess2", "smramRanges", "sxDispatch", "powerButtonDispatch",
                     "statusCode", "secondStatusCode", "runtimeTable"});
  SmmSpec &S = Target.Smm;
  F.Read("smmBase2", S.SmmBase2);
  F.Read("inSmm", S.InSmm);
  F.Read("smmAccess2", S.SmmAccess2);
  if (auto R = F.Get("smramRanges")) {
    // null removes the range list altogether, while [] keeps a list that is present but empty.
    if (R->Value().is_null())
      S.SmramRanges.reset();
    else
      S.SmramRanges = ReadRanges(*R);
  }
  F.Read("sxDispatch", S.SxDispatch);
  F.Read("powerButtonDispatch", S.PowerButtonDispatch);
  F.Read("statusCode", S.StatusCode);
  F.Read("secondStatusCode", S.SecondStatusCode);
  F.Read("runtimeTable", S.RuntimeTable);
}

}  // namespace emu::scenario
