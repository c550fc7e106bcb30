#include "Pei/PeiScenarioRun.h"

#include "Devices/Smbus/SmbusScenario.h"
#include "Pei/PeiPhase.h"

namespace emu {

PeiScenarioResult RunPeiScenario(const Scenario &S, const std::string &ImagePath) {
  PeiScenarioResult Result;
  Machine M;
  const BoardStores Stores = ReadBoardStores(S);
  Result.Plan = ReadPeiPlan(S);
  {
    Firmware F(M);
    ApplyBoardStores(F, Stores);
    PeiPhase Phase(F, Result.Plan);
    AttachScenarioSmbus(Phase.Smbus(), S);
    Result.Status = Phase.Run(ImagePath);
    for (const BoardStores::Pcd &P : Stores.Pcds) {
      Result.Pcds[P.Token] = F.Pcds().Peek(P.Token);
    }
  }
  Result.Events = M.GetTrace().Events();
  return Result;
}

}  // namespace emu
