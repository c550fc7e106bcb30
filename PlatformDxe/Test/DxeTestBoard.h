// Boots for PlatformDxe's tests: the board of a small scenario (JSON over the typical board) with
// the real PlatformDxe image. Kept apart from the scenario's headers, which the firmware's clash
// with.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "Dxe/DxeBoot.h"
#include "Machine/Trace.h"

namespace dxetest {

// The board the scenario text describes; fails the test (throws) on a bad scenario.
std::unique_ptr<emu::DxeBoot> Boot(std::string_view ScenarioJson);

// Path of the PlatformDxe image under test.
std::string ImagePath();

// Service calls named What made by Who, from trace position From on.
std::vector<const emu::TraceEvent *> ServiceCalls(const emu::Trace &T, std::string_view What,
                                                  std::string_view Who = "PlatformDxe", size_t From = 0);

}  // namespace dxetest
