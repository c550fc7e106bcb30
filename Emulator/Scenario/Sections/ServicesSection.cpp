// `services`: which interfaces of other firmware modules exist on this board.
#include "../Sections.h"

namespace emu::scenario {

// Every field is optional, and a field that is not named keeps the typical board's value. Fields
// rejects any name outside the list.
void ApplyServices(const Node &Section, Scenario &Target) {
  Fields F(Section, {"pcdProtocol", "pcdPpi", "readOnlyVariablePpi", "smmCommunication", "setupItemProtocol",
                     "boardRecordProtocol", "recordHandle", "hobList"});
  ServicesSpec &S = Target.Services;
  F.Read("pcdProtocol", S.PcdProtocol);
  F.Read("pcdPpi", S.PcdPpi);
  F.Read("readOnlyVariablePpi", S.ReadOnlyVariablePpi);
  F.Read("smmCommunication", S.SmmCommunication);
  F.Read("setupItemProtocol", S.SetupItemProtocol);
  F.Read("boardRecordProtocol", S.BoardRecordProtocol);
  F.Read("recordHandle", S.RecordHandle);
  F.Read("hobList", S.HobList);
}

}  // namespace emu::scenario
