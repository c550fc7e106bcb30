#include "Firmware/Firmware.h"
#include "Pei/PeiPlan.h"

namespace emu {

void ApplyBoardStores(Firmware &F, const BoardStores &Stores) {
  for (const BoardStores::Pcd &P : Stores.Pcds) {
    PcdType Type = PcdType::U32;
    switch (P.Bytes) {
      case 1: Type = P.Boolean ? PcdType::Bool : PcdType::U8; break;
      case 2: Type = PcdType::U16; break;
      case 8: Type = PcdType::U64; break;
      default: break;
    }
    uint64_t Value = P.Value;
    if (P.CommBuffer) {
      Value = reinterpret_cast<uint64_t>(F.Arena().Carve(4096, 16, "communication buffer of PCD " + std::to_string(P.Token)));
    }
    F.Pcds().Declare(P.Token, Type, Value);
  }
  for (const BoardStores::Variable &V : Stores.Variables) {
    F.Variables().Set(V.Name, V.Guid, V.Attributes, V.Data);
  }
  for (const FaultRule &Rule : Stores.Faults) {
    F.Services().AddFault(Rule);
  }
}

}  // namespace emu
