// The PEI phase of a scenario from start to end on a fresh boot, for callers that only want its
// record (boardsim): the entry's status, the trace, and the PCD values afterwards.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Base.h"
#include "Machine/Trace.h"
#include "Scenario/Scenario.h"

namespace emu {

struct PeiScenarioResult {
  EFI_STATUS Status = EFI_NOT_STARTED;  // PlatformPei's entry
  std::vector<TraceEvent> Events;
  std::map<uint32_t, uint64_t> Pcds;    // every declared token, as the phase left it
};

// Throws ScenarioError for an inconsistent board (an SMBus device behind a missing switch) and
// ImageError when the image cannot be loaded.
PeiScenarioResult RunPeiScenario(const Scenario &S, const std::string &ImagePath);

}  // namespace emu
