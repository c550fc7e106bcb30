/*
 * Helpers for PlatformDxe's tests: a board built from scenario JSON, the path of the image under
 * test, and the service calls picked out of a machine trace for tests to count or index.
 */
#include "DxeTestBoard.h"

#include "Scenario/ScenarioParser.h"

namespace dxetest {

std::unique_ptr<emu::DxeBoot> Boot(std::string_view ScenarioJson) {
  return emu::DxeBoot::FromScenario(emu::ParseScenario(ScenarioJson, "test scenario"));
}

std::string ImagePath() { return PLATFORM_DXE_IMAGE; }

// Matches keep trace order; a From at or past the end of the trace gives an empty list.
std::vector<const emu::TraceEvent *> ServiceCalls(const emu::Trace &T, std::string_view What, std::string_view Who,
                                                  size_t From) {
  std::vector<const emu::TraceEvent *> Out;
  const auto &Events = T.Events();
  for (size_t I = From; I < Events.size(); I++) {
    const emu::TraceEvent &E = Events[I];
    if (E.Kind == emu::EventKind::Service && E.What == What && E.Who == Who) Out.push_back(&E);
  }
  return Out;
}

}  // namespace dxetest
