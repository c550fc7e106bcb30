/*
 * Tests the HOB list layout and the hand-off HOBs a scenario yields. The list starts with the
 * hand-off HOB and a resource descriptor, then holds the scenario's HOBs in order, then an end HOB
 * whose address the hand-off HOB records. A heap-buffer HOB occupies its declared length unless
 * that length cannot be walked. The debugger's control buffer is appended as a hand-off heap
 * buffer, and an oversized one fails with an error naming the device field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Guids.h"
#include "Hob/HobList.h"
#include "Uefi/PiHob.h"

namespace emu {
namespace {

// Absolute address the tests lay lists out for, so EfiEndOfHobList can be checked as this value
// plus the end HOB's offset.
constexpr uint64_t ListAddress = 0x10400000;

// Reads a T at any byte offset through memcpy, so packed or unaligned fields in the list are read
// without an unaligned access.
template <typename T>
T At(const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

HobSpec Raw(uint16_t Type, std::vector<uint8_t> Data = {}) {
  RawHobSpec Hob;
  Hob.HobType = Type;
  Hob.Data = std::move(Data);
  return Hob;
}

// An empty HobLength leaves the written length to the layout; a value forces that length into the
// header.
HeapBufferHobSpec Heap(uint32_t Handle, std::vector<uint8_t> Data, std::optional<uint16_t> HobLength = {}) {
  HeapBufferHobSpec Hob;
  Hob.Handle = Handle;
  Hob.Data = std::move(Data);
  Hob.HobLength = HobLength;
  return Hob;
}

// Offsets of the HOBs a walk by HobLength meets, up to and including the end HOB.
std::vector<size_t> Walk(const std::vector<uint8_t> &List) {
  std::vector<size_t> Offsets;
  // Stops once fewer bytes remain than a generic header, so a truncated list cannot be read past
  // its end.
  for (size_t Offset = 0; Offset + sizeof(EFI_HOB_GENERIC_HEADER) <= List.size();) {
    Offsets.push_back(Offset);
    const auto Header = At<EFI_HOB_GENERIC_HEADER>(List, Offset);
    // A zero length would never advance, so the walk ends there rather than looping on the same
    // offset.
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header.HobLength == 0) break;
    Offset += Header.HobLength;
  }
  return Offsets;
}

TEST(HobList, HandOffHobFirstThenMemoryTheScenarioHobsAndTheEndItPointsAt) {
  std::vector<HobSpec> Hobs = {
      MemoryHobSpec{.Base = 0x20000000, .Length = 0x3000, .MemoryType = 6},
      Heap(0x1234, {0xAA, 0xBB, 0xCC}),
      Raw(EFI_HOB_TYPE_CPU, {36, 16, 0, 0, 0, 0, 0, 0}),
  };
  // The Heap helper has no memory-class parameter, so the class is set on the variant after the
  // vector is built.
  std::get<HeapBufferHobSpec>(Hobs[1]).MemoryClass = 8;
  // The list lies at ListAddress and describes memory from 0x10000000 up to 0x20000000.
  const std::vector<uint8_t> List = LayOutHobList(Hobs, {ListAddress, 0x10000000, 0x20000000});

  const std::vector<size_t> Offsets = Walk(List);
  std::vector<uint16_t> Types;
  for (size_t Offset : Offsets) Types.push_back(At<EFI_HOB_GENERIC_HEADER>(List, Offset).HobType);
  // The memory spec becomes a memory-allocation HOB and the heap buffer becomes a GUID extension,
  // both between the resource descriptor and the scenario's raw CPU HOB.
  EXPECT_EQ(Types, (std::vector<uint16_t>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                          EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_GUID_EXTENSION,
                                          EFI_HOB_TYPE_CPU, EFI_HOB_TYPE_END_OF_HOB_LIST}));
  // The end HOB is a bare generic header and ends the byte vector exactly, with no trailing bytes.
  EXPECT_EQ(Offsets.back() + sizeof(EFI_HOB_GENERIC_HEADER), List.size());

  const auto HandOff = At<EFI_HOB_HANDOFF_INFO_TABLE>(List, 0);
  EXPECT_EQ(HandOff.Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(HandOff.EfiMemoryBottom, 0x10000000u);
  EXPECT_EQ(HandOff.EfiMemoryTop, 0x20000000u);
  EXPECT_EQ(HandOff.EfiEndOfHobList, ListAddress + Offsets.back());

  const auto Allocation = At<EFI_HOB_MEMORY_ALLOCATION>(List, Offsets[2]);
  EXPECT_EQ(Allocation.AllocDescriptor.MemoryBaseAddress, 0x20000000u);
  EXPECT_EQ(Allocation.AllocDescriptor.MemoryType, 6);

  const size_t Heap = Offsets[3];
  // The heap HOB's fixed part ends at offset 40, after the generic header, the GUID, signature,
  // handle, data size, memory class and hand-off byte, so three data bytes give 40 + 3 = 43.
  EXPECT_EQ(At<uint16_t>(List, Heap + 2), 43) << "HobLength 40 + data";
  EXPECT_EQ(At<EFI_GUID>(List, Heap + 8).Data1, gHeapBufferHobGuid.Data1);
  EXPECT_EQ(At<uint32_t>(List, Heap + 24), 0x50414548u);
  EXPECT_EQ(At<uint32_t>(List, Heap + 28), 0x1234u);
  EXPECT_EQ(At<uint32_t>(List, Heap + 32), 3u);
  EXPECT_EQ(List[Heap + 36], 8) << "memory class";
  EXPECT_EQ(List[Heap + 37], 1) << "hand-off";
  EXPECT_EQ(std::vector<uint8_t>(List.begin() + Heap + 40, List.begin() + Heap + 43),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

// Each row pairs the HobLength written into the header with the bytes the HOB really takes before
// the next one.
TEST(HobList, AHobOccupiesTheLengthItDeclaresUnlessThatLengthCannotBeWalked) {
  struct Row {
    const char *What;
    HeapBufferHobSpec Hob;
    uint16_t Field;      // HobLength as written
    size_t Occupied;     // bytes before the next HOB
  };
  const std::vector<uint8_t> Data(16, 0x5A);
  const Row Rows[] = {
      {"natural", Heap(1, Data), 56, 56},
      {"cut below its data", Heap(1, Data, 48), 48, 48},
      {"padded", Heap(1, Data, 64), 64, 64},
      {"below the generic header", Heap(1, Data, 0), 0, 56},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // The raw 0x7777 HOB marks where the walk lands next; the place's memory bounds do not matter
    // here.
    const std::vector<uint8_t> List = LayOutHobList({R.Hob, Raw(0x7777)}, {ListAddress, 0, 0});
    // The heap HOB comes straight after the hand-off HOB and the resource descriptor, so its
    // offset is their combined size.
    const size_t Heap = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);
    EXPECT_EQ(At<uint16_t>(List, Heap + 2), R.Field);
    EXPECT_EQ(At<uint32_t>(List, Heap + 32), 16u) << "the header keeps the data's size";
    EXPECT_EQ(At<uint16_t>(List, Heap + R.Occupied), 0x7777) << "the next HOB";
    // Only the padded row runs this loop: bytes 56 to 63 after the data must be zero. The other
    // rows start at or past their end.
    for (size_t Offset = Heap + 40 + Data.size(); Offset < Heap + R.Occupied; Offset++) {
      EXPECT_EQ(List[Offset], 0) << "padding at " << Offset;
    }
  }
}

TEST(HobList, TheDebuggersControlBufferFollowsTheScenarioHobs) {
  Scenario S = TypicalBoard();
  S.Hobs = {Heap(7, {})};
  DebugPortBufferSpec Control;
  Control.Capacity = 16;
  Control.FillCount = 3;
  Control.BufferedMode = 1;
  Control.LevelFilter = 0x4000000000000;
  Control.Text = "abc";
  DeviceSpec Debugger;
  Debugger.Id = Debugger.Kind = "debugger";
  Debugger.Config = DebuggerSpec{true, Control};
  S.Devices.push_back(Debugger);
  // The scenario gives one heap HOB and the debugger device adds the control buffer, so exactly
  // two HOBs are expected.
  const std::vector<HobSpec> Hobs = HandOffHobs(S);
  ASSERT_EQ(Hobs.size(), 2u);
  const auto &Buffer = std::get<HeapBufferHobSpec>(Hobs[1]);
  EXPECT_EQ(Buffer.Handle, 0xA014u);
  EXPECT_EQ(Buffer.MemoryClass, 0);
  EXPECT_EQ(Buffer.HandOff, 1);
  const std::vector<uint8_t> &Data = Buffer.Data;
  // The control buffer has a 513-byte fixed part followed by Capacity bytes of text: 513 + 16 =
  // 529.
  ASSERT_EQ(Data.size(), 513u + 16);
  EXPECT_EQ(At<uint32_t>(Data, 0), 0xDB1099CCu);
  EXPECT_EQ(At<uint16_t>(Data, 6), 16);
  EXPECT_EQ(At<uint16_t>(Data, 8), 3);
  EXPECT_EQ(Data[10], 1) << "print enabled";
  // Offsets 10 and 18 are the print-enabled and buffered-mode flags that DebuggerSpec and
  // BufferedMode set.
  EXPECT_EQ(Data[18], 1) << "buffered mode";
  EXPECT_EQ(At<uint64_t>(Data, 24), 0x4000000000000u);
  EXPECT_EQ(std::string(Data.begin() + 513, Data.begin() + 516), "abc");

  // A capacity of 0xFFFF makes the data alone 513 + 65535 bytes, more than a 16-bit HobLength can
  // describe.
  std::get<DebuggerSpec>(S.Devices.back().Config).Buffer->Capacity = 0xFFFF;
  try {
    HandOffHobs(S);
    ADD_FAILURE() << "a control buffer larger than a HOB was laid out";
  } catch (const HobListError &Error) {
    // The message must name the offending field by the device's index in the scenario, here the
    // last device.
    EXPECT_NE(std::string(Error.what()).find("devices[" + std::to_string(S.Devices.size() - 1) + "].buffer.capacity"),
              std::string::npos)
        << Error.what();
  }
}

}  // namespace
}  // namespace emu
