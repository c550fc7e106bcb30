/*
 * Builds the HOB lists the hand-off tests publish. Each adder appends one spec to a shared vector,
 * and each setter changes the spec added last. Layout hands a snapshot of the specs to the
 * emulator's HOB list builder, which lays them out at a place the publisher chooses. Copies of a
 * TestHobs share one list through the shared_ptr, so a setter called on a copy also changes the
 * original.
 */
#include "TestHobs.h"

#include <cstring>
#include <stdexcept>

#include "Guids.h"
#include "Hob/HobList.h"
#include "Uefi/PiHob.h"

namespace emu::test {

struct TestHobs::List {
  std::vector<HobSpec> Hobs;
  HeapBufferHobSpec &Last() {
    // A setter with no HOB before it, or after a HOB of another kind, throws; for example,
    // TestHobs().Memory().HandOff(0). A misplaced setter therefore fails the test instead of
    // changing the wrong HOB.
    if (Hobs.empty() || !std::holds_alternative<HeapBufferHobSpec>(Hobs.back())) {
      throw std::logic_error("a heap-buffer setter needs a heap-buffer HOB before it");
    }
    return std::get<HeapBufferHobSpec>(Hobs.back());
  }
};

TestHobs::TestHobs() : mList(std::make_shared<List>()) {}

// Only the handle, class and data are set here. Signature, HandOff, SizeField and HobLength keep
// the spec's defaults until a setter changes them.
TestHobs &TestHobs::Heap(uint32_t Handle, std::vector<uint8_t> Data, uint8_t MemoryClass) {
  HeapBufferHobSpec Hob;
  Hob.Handle = Handle;
  Hob.MemoryClass = MemoryClass;
  Hob.Data = std::move(Data);
  mList->Hobs.push_back(std::move(Hob));
  return *this;
}

TestHobs &TestHobs::HandOff(uint8_t Value) {
  mList->Last().HandOff = Value;
  return *this;
}

TestHobs &TestHobs::Signature(uint32_t Value) {
  mList->Last().Signature = Value;
  return *this;
}

TestHobs &TestHobs::SizeField(uint32_t Value) {
  mList->Last().SizeField = Value;
  return *this;
}

TestHobs &TestHobs::HobLength(uint16_t Value) {
  mList->Last().HobLength = Value;
  return *this;
}

TestHobs &TestHobs::OtherGuid() {
  GuidHobSpec Hob;
  Hob.Name.Bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
  Hob.Data = {1, 2, 3, 4, 5, 6, 7, 8};
  mList->Hobs.push_back(std::move(Hob));
  return *this;
}

TestHobs &TestHobs::Memory() {
  MemoryHobSpec Hob;
  Hob.Base = 0x20000000;
  Hob.Length = 0x1000;
  mList->Hobs.push_back(Hob);
  return *this;
}

TestHobs &TestHobs::ZeroLength() {
  RawHobSpec Hob;
  Hob.HobType = EFI_HOB_TYPE_MEMORY_POOL;
  Hob.Data = std::vector<uint8_t>(8, 0);
  Hob.HobLength = 0;
  mList->Hobs.push_back(std::move(Hob));
  return *this;
}

TestHobs &TestHobs::TruncatedHeapGuid() {
  GuidHobSpec Hob;
  std::memcpy(Hob.Name.Bytes.data(), &gHeapBufferHobGuid, sizeof(EFI_GUID));
  Hob.Data = {0x48, 0x45, 0x41, 0x50};
  mList->Hobs.push_back(std::move(Hob));
  return *this;
}

HobListLayout TestHobs::Layout() const {
  // The specs are captured by copy, so HOBs added to this TestHobs afterwards do not change a
  // layout already returned.
  return [Hobs = mList->Hobs](const HobListPlace &Place) { return LayOutHobList(Hobs, Place); };
}

}  // namespace emu::test
