/*
 * Runs the PEI phase of one scenario on a new Machine and Firmware: the stores are applied, the
 * scenario's SMBus devices are attached, the phase is run, and each scenario PCD token is read
 * back with Peek into the result.
 */
#include "Pei/PeiScenarioRun.h"

#include "Devices/Smbus/SmbusScenario.h"
#include "Pei/BoardStores.h"
#include "Pei/PeiPhase.h"

namespace emu {

PeiScenarioResult RunPeiScenario(const Scenario &S, const std::string &ImagePath) {
  PeiScenarioResult Result;
  Machine M;
  {
    Firmware F(M);
    ApplyBoardStores(F, S);
    PeiPhase Phase(F, S);
    AttachScenarioSmbus(Phase.Smbus(), S);
    Result.Status = Phase.Run(ImagePath);
    for (const auto &[Token, Entry] : S.Pcds) {
      Result.Pcds[Token] = F.Pcds().Peek(Token);
    }
  }
  Result.Events = M.GetTrace().Events();
  return Result;
}

}  // namespace emu
