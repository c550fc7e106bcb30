/*
 * Checks that publishing lays the list out at its final arena address, 8-byte aligned, with the
 * arena's bounds as the described memory. It also checks that the configuration table's HOB-list
 * entry points at that list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Guids.h"
#include "Hob/HobListPublish.h"

namespace emu {
namespace {

TEST(HobListPublish, TheListLiesInTheArenaAtTheAddressItWasLaidOutForAndTheConfigurationTableNamesIt) {
  Machine M;
  Firmware F{M};
  // A stand-in list that records the place it was laid out for.
  auto LayOut = [](const HobListPlace &Place) {
    // Sized to three uint64_t so the whole HobListPlace fits; the copy records the place each
    // layout call saw.
    std::vector<uint8_t> Bytes(3 * sizeof(uint64_t));
    std::memcpy(Bytes.data(), &Place, sizeof(Place));
    return Bytes;
  };
  void *List = PublishHobListBytes(F, LayOut);

  ASSERT_TRUE(F.Arena().Contains(List, 24));
  EXPECT_EQ(reinterpret_cast<uint64_t>(List) % 8, 0u);
  HobListPlace Seen;
  std::memcpy(&Seen, List, sizeof(Seen));
  // Only the second layout call knows the carved address, so this proves the bytes written came
  // from that call.
  EXPECT_EQ(Seen.Address, reinterpret_cast<uint64_t>(List));
  EXPECT_EQ(Seen.MemoryBottom, F.Arena().Base());
  EXPECT_EQ(Seen.MemoryTop, F.Arena().Base() + F.Arena().Size());

  const EFI_SYSTEM_TABLE *St = F.SystemTable();
  VOID *Found = nullptr;
  // Scans every configuration entry; if the GUID appeared twice, the last match would be the one
  // compared.
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (SameGuid(St->ConfigurationTable[Index].VendorGuid, gEfiHobListGuid)) Found = St->ConfigurationTable[Index].VendorTable;
  }
  EXPECT_EQ(Found, List);
}

}  // namespace
}  // namespace emu
