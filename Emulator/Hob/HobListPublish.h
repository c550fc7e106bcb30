// Placing a HOB list in the boot's low arena and announcing it in the configuration table. Kept
// apart from the scenario's HOB descriptions: this side knows only bytes and the firmware.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace emu {

class Firmware;

// Where a HOB list will lie, and the memory its hand-off HOB and resource descriptor describe.
struct HobListPlace {
  uint64_t Address = 0;
  uint64_t MemoryBottom = 0;
  uint64_t MemoryTop = 0;
};

// The list's bytes for a place; called twice (once to size the list, once at its address) and
// must give the same length both times.
using HobListLayout = std::function<std::vector<uint8_t>(const HobListPlace &Place)>;

// Lays the list out in F's arena (8-byte aligned, describing the arena as the boot's memory),
// installs it under gEfiHobListGuid and returns its address.
void *PublishHobListBytes(Firmware &F, const HobListLayout &LayOut);

}  // namespace emu
