// A boot's stores filled from a scenario: its PCDs declared with their values (a communication-
// buffer PCD gets a zeroed 4 KiB buffer in the arena), its variables set, and its faults added to
// the service gate.
#pragma once
#include <vector>

#include "Scenario/Scenario.h"

namespace emu {

class Firmware;

void ApplyBoardStores(Firmware &F, const Scenario &S);
void AddFaults(Firmware &F, const std::vector<FaultSpec> &Faults);

}  // namespace emu
