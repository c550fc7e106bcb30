/*
 * Tests the low-memory arena and how it ties to firmware boots. A second arena over a range
 * already in use throws, and so does one reaching above the sanitizer shadow. Firmware tables lie
 * inside the arena and the machine can read them. Reset zeroes the arena and carving starts again
 * from its base. A boot made after the previous one is destroyed starts with no pool blocks or
 * variables, and it hands out the same first block address.
 */
#include <stdexcept>

#include "FirmwareFixture.h"

namespace emu::test {
namespace {

// Returns true only when Body throws a std::runtime_error whose message contains Fragment. A body
// that returns normally, or a message without the fragment, gives false, and any other exception
// type propagates.
bool Throws(const std::function<void()> &Body, const std::string &Fragment) {
  try {
    Body();
  } catch (const std::runtime_error &Error) {
    return std::string(Error.what()).find(Fragment) != std::string::npos;
  }
  return false;
}

using LowMemoryTest = FirmwareTest;

TEST_F(LowMemoryTest, TheArenaHoldsItsRangeAloneAndStaysBelowTheSanitizerShadow) {
  // The fixture's firmware already holds DefaultBase, so a second arena at that address cannot be
  // mapped.
  EXPECT_TRUE(Throws([] { LowMemory Other(LowMemory::DefaultBase, 1 << 20); }, "cannot be mapped"));
  EXPECT_TRUE(Throws([] { LowMemory High(0x7FF00000, 1 << 20); }, "reaches above 0x7fff8000"));
  EXPECT_TRUE(Throws([&] { Firmware Second(M); }, "another firmware boot is still alive"));
}

TEST_F(LowMemoryTest, FirmwareTablesLieInMemoryTheMachineReachesDirectly) {
  for (const void *Table : {static_cast<const void *>(St), static_cast<const void *>(Bs), static_cast<const void *>(Rt)}) {
    EXPECT_TRUE(F.Arena().Contains(Table));
  }
  const uint64_t Address = reinterpret_cast<uint64_t>(St);
  // Builds the 64-bit signature from two 4-byte machine reads, low half first, so the check goes
  // through the machine's view of memory.
  EXPECT_EQ(M.MemRead(Address, 4) | uint64_t(M.MemRead(Address + 4, 4)) << 32, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_TRUE(Texts(EventKind::Error).empty());
}

TEST(LowMemory, ResetReturnsEveryByteToZeroAndCarvesFromTheStartAgain) {
  LowMemory Arena(0x40000000, 1 << 20);
  auto *First = static_cast<uint8_t *>(Arena.Carve(64, 16, "test"));
  First[0] = 0x77;
  void *Token = Arena.NewToken(0x4C444E48);
  EXPECT_NE(Token, Arena.NewToken(0x4C444E48));
  Arena.Reset();
  auto *Again = static_cast<uint8_t *>(Arena.Carve(64, 16, "test"));
  EXPECT_EQ(Again, First);
  EXPECT_EQ(Again[0], 0);
  EXPECT_TRUE(Throws([&] { Arena.Carve(2 << 20, 16, "too much"); }, "low memory exhausted"));
}

TEST(FirmwareBoots, EachBootStartsFromNothing) {
  Machine M;
  VOID *FirstBlock = nullptr;
  {
    Firmware Boot(M);
    Boot.BootServices()->AllocatePool(EfiBootServicesData, 32, &FirstBlock);
    Boot.Variables().Set(u"Setup", gSetupVariableGuid, 0, {1});
  }
  EXPECT_EQ(Firmware::CurrentOrNull(), nullptr);
  Firmware Boot(M);
  EXPECT_TRUE(Boot.BootPool().Live().empty());
  EXPECT_EQ(Boot.Variables().Count(), 0u);
  VOID *Block = nullptr;
  Boot.BootServices()->AllocatePool(EfiBootServicesData, 32, &Block);
  EXPECT_EQ(Block, FirstBlock) << "the same layout every boot";
}

}  // namespace
}  // namespace emu::test
