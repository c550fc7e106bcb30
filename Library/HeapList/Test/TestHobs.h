// HOB lists for the hand-off tests, described in a line each and laid out by the emulator's HOB
// list builder. Kept apart from the firmware's headers (the scenario's and the firmware's types
// live in separate translation units).
//
//   TestHobs().Heap(1, {1}).Heap(3, {3}).HobLength(7).Heap(2, {2})
//
// A setter after Heap changes that HOB.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Hob/HobListPublish.h"

namespace emu::test {

class TestHobs {
 public:
  TestHobs();
  // A heap-buffer HOB handed on (signature "HEAP", hand-off 1) with Data and its size.
  TestHobs &Heap(uint32_t Handle, std::vector<uint8_t> Data, uint8_t MemoryClass = 0);
  TestHobs &HandOff(uint8_t Value);
  TestHobs &Signature(uint32_t Value);
  TestHobs &SizeField(uint32_t Value);
  TestHobs &HobLength(uint16_t Value);
  // A GUID HOB of another owner, a memory allocation HOB, a HOB of another type with HobLength 0,
  // and the heap-buffer GUID on a HOB too short to hold a buffer header.
  TestHobs &OtherGuid();
  TestHobs &Memory();
  TestHobs &ZeroLength();
  TestHobs &TruncatedHeapGuid();

  HobListLayout Layout() const;

 private:
  struct List;
  std::shared_ptr<List> mList;
};

}  // namespace emu::test
