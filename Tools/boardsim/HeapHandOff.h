// The early-heap hand-off on an emulated board, for `boardsim heaps`: a fresh boot with the HOB
// list published, the hand-off image started once per module, then the list each module ended
// up with and a lookup of each handle asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Scenario/Scenario.h"

namespace boardsim {

struct HeapHandOffSetup {
  std::string ImagePath;       // the hand-off image (HeapListImage)
  unsigned Modules = 2;        // how many modules run the hand-off, one after the other
  std::vector<uint32_t> Lookups;
};

// The report, one line per fact:
//   HOB list at 0x10001000 (4 HOBs)
//   HeapListImage: publisher, 2 buffers, 2 allocations
//     handle      size  class  data        pool
//     0x00001234    64      0  0x1000a020  EfiBootServicesData
//   HeapListImage#2: attached to the list of HeapListImage, 0 allocations
//   lookup 0x00001234 through HeapListImage#2: found, 64 bytes at 0x1000a020
//   post code 0x00070268 (early-heap list, place 0x0268)
// The scenario gives the HOB list, the faults and the processor's halt-bypass answer.
std::string RunHeapHandOff(const emu::Scenario &S, const HeapHandOffSetup &Setup);

}  // namespace boardsim
