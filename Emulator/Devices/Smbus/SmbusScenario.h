// Builds the board's SMBus from a scenario's "smbus-switch" and "smbus-device" entries.
#pragma once
#include "Devices/Smbus/SmbusBus.h"

namespace emu {

struct Scenario;

// Attaches every switch, then every device behind its switch channel or on the main segment.
// A device behind a switch the scenario does not have, or a second switch at one address, throws
// ScenarioError naming the entry ("devices[4].behind").
void AttachScenarioSmbus(SmbusBus &Bus, const Scenario &S);

}  // namespace emu
