/*
 * Builds an SmmPlan from a Scenario's smm section and run sequence. It copies each installation
 * flag and the InSmm answer, copies the SMRAM ranges only when the scenario gives them, and keeps
 * only the modules and SMIs this phase uses, in the scenario's order.
 */
#include "Scenario/Scenario.h"
#include "Smm/SmmPlan.h"

namespace emu {

SmmPlan ReadSmmPlan(const Scenario &S) {
  SmmPlan Plan;
  Plan.SmmBase2 = S.Smm.SmmBase2;
  Plan.InSmm = S.Smm.InSmm;
  Plan.SmmAccess2 = S.Smm.SmmAccess2;
  // A present but empty list stays present and empty, so GetCapabilities reports no ranges. An
  // absent list means one range over the SMRAM pool.
  if (S.Smm.SmramRanges) {
    Plan.SmramRanges.emplace();
    for (const SmramRangeSpec &R : *S.Smm.SmramRanges) {
      Plan.SmramRanges->push_back({R.PhysicalStart, R.CpuStart, R.PhysicalSize, R.RegionState});
    }
  }
  Plan.SxDispatch = S.Smm.SxDispatch;
  Plan.PowerButtonDispatch = S.Smm.PowerButtonDispatch;
  Plan.StatusCode = S.Smm.StatusCode;
  Plan.SecondStatusCode = S.Smm.SecondStatusCode;
  Plan.RuntimeTable = S.Smm.RuntimeTable;
  // PlatformPei belongs to the PEI phase, which is over before these modules start.
  Plan.Modules.clear();
  for (const std::string &Module : S.Sequence.Modules) {
    if (Module == "PlatformDxe" || Module == "PlatformSmm") Plan.Modules.push_back(Module);
  }
  for (SmiKind Kind : S.Sequence.Smis) {
    // Any kind other than S5 becomes PowerButton.
    Plan.Smis.push_back(Kind == SmiKind::S5 ? SmmSmi::S5 : SmmSmi::PowerButton);
  }
  return Plan;
}

}  // namespace emu
