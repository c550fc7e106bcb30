// One DXE run of a scenario with the PlatformDxe image, as boardsim shows it: the image's status, the NIC lists a consumer got, and the whole trace. Free of the firmware's headers, so
// that it can sit beside the scenario's.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Base.h"
#include "Dxe/NicMacLists.h"
#include "Machine/Trace.h"

namespace emu {

struct Scenario;

struct DxeScenarioResult {
  EFI_STATUS Status = EFI_NOT_STARTED;  // the image's status (EFI_NOT_STARTED: not dispatched)
  std::optional<NicMacLists> NicMacs;
  std::vector<TraceEvent> Events;
};

// Builds the scenario's board and runs its DXE sequence. Throws std::invalid_argument for a board the
// scenario cannot describe and ImageError for an image that cannot be loaded.
DxeScenarioResult RunDxeScenario(const Scenario &S, const std::string &ImagePath);

}  // namespace emu
