//
// GUID comparison: every one of the 16 bytes decides.
//
#include <gtest/gtest.h>

#include "Guid.h"
#include "Guids.h"

namespace {

// A copy held in separate storage must compare equal, and so must a GUID compared with itself.
TEST(GuidEquals, EqualGuidsInDifferentStorageCompareEqual) {
  EFI_GUID Copy = gEfiHobListGuid;
  EXPECT_TRUE(GuidEquals(&gEfiHobListGuid, &Copy));
  EXPECT_TRUE(GuidEquals(&Copy, &Copy));
}

TEST(GuidEquals, ADifferenceInAnyByteMakesThemDiffer) {
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    EFI_GUID Other = gSetupVariableGuid;
    // Flips the lowest bit of one byte at a time and compares in both argument orders, so each of
    // the 16 bytes must decide the result.
    reinterpret_cast<UINT8 *>(&Other)[Index] ^= 0x01;
    EXPECT_FALSE(GuidEquals(&gSetupVariableGuid, &Other)) << "byte " << Index;
    EXPECT_FALSE(GuidEquals(&Other, &gSetupVariableGuid)) << "byte " << Index;
  }
}

// Two NULLs compare equal, but NULL never equals a real GUID.
TEST(GuidEquals, NullEqualsOnlyNull) {
  EXPECT_FALSE(GuidEquals(&gSetupVariableGuid, nullptr));
  EXPECT_FALSE(GuidEquals(nullptr, &gSetupVariableGuid));
  EXPECT_TRUE(GuidEquals(nullptr, nullptr));
}

}  // namespace
