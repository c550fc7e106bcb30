/*
 * Builds the scenario's boot, runs its DXE phase, and copies the status, NIC lists and trace
 * events out before the boot is destroyed.
 */
#include "Dxe/DxeScenarioRun.h"

#include "Dxe/DxeBoot.h"
#include "Dxe/DxePhase.h"

namespace emu {

DxeScenarioResult RunDxeScenario(const Scenario &S, const std::string &ImagePath) {
  std::unique_ptr<DxeBoot> Boot = DxeBoot::FromScenario(S);
  DxeScenarioResult R;
  R.Status = Boot->Phase().Run(ImagePath);
  R.NicMacs = Boot->Phase().RunNicMacs();
  R.Events = Boot->GetMachine().GetTrace().Events();
  return R;
}

}  // namespace emu
