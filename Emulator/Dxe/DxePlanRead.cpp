/*
 * Copies a scenario's sequence and services settings into a DxePlan. RunPlatformDxe is true only
 * when the module list names PlatformDxe exactly, and QueryNicMacs keeps its default of true.
 */
#include <algorithm>

#include "Dxe/DxePlan.h"
#include "Scenario/Scenario.h"

namespace emu {

DxePlan ReadDxePlan(const Scenario &S) {
  DxePlan Plan;
  const auto &Modules = S.Sequence.Modules;
  Plan.RunPlatformDxe = std::find(Modules.begin(), Modules.end(), "PlatformDxe") != Modules.end();
  Plan.PcdProtocol = S.Services.PcdProtocol;
  Plan.SetupItemProtocol = S.Services.SetupItemProtocol;
  Plan.BoardRecordProtocol = S.Services.BoardRecordProtocol;
  Plan.RecordHandle = S.Services.RecordHandle;
  Plan.TriggerInstallsBefore = S.Sequence.TriggerInstallsBefore;
  Plan.TriggerInstalls = S.Sequence.TriggerInstalls;
  Plan.ReadyToBootSignals = S.Sequence.ReadyToBootSignals;
  return Plan;
}

}  // namespace emu
