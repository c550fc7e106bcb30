// The HOB list the PEI phase hands to the DXE phase, built from a scenario.
//
// The list is laid out as a PEI core leaves it: the hand-off information HOB first, a resource
// descriptor for the memory the boot runs in, the scenario's HOBs in their order, a heap-buffer
// HOB for the debugger's control buffer when the scenario has one, and the end-of-list HOB.
//
// A HOB occupies exactly the HobLength it declares: a shorter override cuts its bytes, a longer
// one pads them with zeros, so the walk a module makes by HobLength meets the next HOB where the
// list really has it. An override below the 8-byte generic header cannot be walked past; such a
// HOB keeps its full bytes and the list goes on behind them.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Hob/HobListPublish.h"
#include "Scenario/Scenario.h"

namespace emu {

class Firmware;

// A HOB that cannot be laid out (its HobLength would not fit 16 bits). The message names it.
struct HobListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};


// The HOBs between the hand-off HOB's resource descriptor and the end HOB: the scenario's,
// then the debugger's control buffer.
std::vector<HobSpec> HandOffHobs(const Scenario &S);

// The bytes of the whole list for Hobs at Place.
std::vector<uint8_t> LayOutHobList(const std::vector<HobSpec> &Hobs, const HobListPlace &Place);

// Lays the list out in the boot's low arena and installs it in the configuration table under
// gEfiHobListGuid; returns its address. The scenario form leaves the configuration table alone
// and returns nullptr when its services section says the HOB list is missing.
void *PublishHobList(Firmware &F, const std::vector<HobSpec> &Hobs);
void *PublishHobList(Firmware &F, const Scenario &S);

// The debugger's control buffer as the debug-port transport reads it (513 + Capacity bytes).
std::vector<uint8_t> DebugPortBufferBytes(const DebugPortBufferSpec &Buffer);

}  // namespace emu
