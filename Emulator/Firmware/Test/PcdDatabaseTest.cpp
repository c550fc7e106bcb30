/*
 * Tests the PCD database the fixture exposes. SetUp declares three numeric tokens of different
 * widths and one pointer token with a 4-byte limit. A value set under one caller name can be read
 * under another, and each successful set is traced as a fact. Misuse returns a status or zero and
 * traces an error instead of throwing. Pointer tokens live in the arena and refuse writes longer
 * than their limit.
 */
#include "FirmwareFixture.h"

namespace emu::test {
namespace {

class PcdDatabaseTest : public FirmwareTest {
 protected:
  // Bound to the fixture's database when the test object is built; SetUp declares the tokens
  // before any test body touches them.
  PcdDatabase &Pcd = F.Pcds();
  void SetUp() override {
    Pcd.Declare(413, PcdType::U32, 0);
    Pcd.Declare(414, PcdType::U8, 0);
    Pcd.Declare(515, PcdType::U64, 0);
    // Token 600 gets a 4-byte limit and 2 initial bytes, so GetSize starts at 2 while 4 bytes are
    // reserved.
    Pcd.DeclarePtr(600, 4, {1, 2});
  }
};

TEST_F(PcdDatabaseTest, WhatOneFaceSetsTheOtherReadsAndEverySetIsAFact) {
  EXPECT_EQ(Pcd.Set(413, PcdType::U32, 0x10F, "PlatformPei"), EFI_SUCCESS);
  EXPECT_EQ(Pcd.Set(414, PcdType::U8, 0x3F, "PlatformPei"), EFI_SUCCESS);
  EXPECT_EQ(Pcd.Set(515, PcdType::U64, 0x123456789ull, "PlatformDxe"), EFI_SUCCESS);
  EXPECT_EQ(Pcd.Get(413, PcdType::U32, "PlatformDxe"), 0x10Fu);
  EXPECT_EQ(Pcd.Get(414, PcdType::U8, "PlatformDxe"), 0x3Fu);
  EXPECT_EQ(Pcd.Get(515, PcdType::U64, "PlatformDxe"), 0x123456789ull);
  // The three Gets add no facts, so only the three Sets are counted.
  const auto Facts = Texts(EventKind::Fact);
  ASSERT_EQ(Facts.size(), 3u);
  EXPECT_EQ(Facts[0], "PCD 413 = 0x10f (UINT32)");
  // The last trace event comes from the final Get; it records the caller name and uses the token
  // number as its address.
  const TraceEvent &Last = M.GetTrace().Events().back();
  EXPECT_EQ(Last.Who, "PlatformDxe");
  EXPECT_EQ(Last.Address, 515u);
  EXPECT_TRUE(Texts(EventKind::Error).empty());
}

TEST_F(PcdDatabaseTest, MisuseIsTracedAndNeverCrashes) {
  struct Case {
    const char *What;
    uint64_t Result;
    uint64_t Expected;
    const char *Error;
  };
  Pcd.Set(413, PcdType::U32, 0x1234, "PlatformPei");
  // Every Get and Set runs while the array is built, in order, so the refused write to 414 happens
  // before the read showing 414 unchanged.
  const Case Cases[] = {
      {"read of an undeclared token", Pcd.Get(999, PcdType::U32, "PlatformDxe"), 0, "undeclared PCD token 999"},
      {"write of an undeclared token", Pcd.Set(998, PcdType::U8, 1, "PlatformDxe"), EFI_NOT_FOUND,
       "write of undeclared PCD token 998"},
      {"read at a narrower width: cut to it", Pcd.Get(413, PcdType::U8, "PlatformDxe"), 0x34,
       "PCD token 413 is UINT32, read as UINT8"},
      {"write at another width: refused", Pcd.Set(414, PcdType::U32, 7, "PlatformPei"), EFI_INVALID_PARAMETER,
       "PCD token 414 is UINT8, written as UINT32"},
      {"refused write left the value", Pcd.Get(414, PcdType::U8, "PlatformDxe"), 0, ""},
      {"pointer token read as a number", Pcd.Get(600, PcdType::U64, "PlatformDxe"), 0,
       "PCD token 600 is VOID*, read as UINT64"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Result, C.Expected) << C.What;
    // An empty Error string marks a case with no trace message to check.
    if (*C.Error != 0) {
      EXPECT_TRUE(HasError(C.Error)) << C.What;
    }
  }
}

TEST_F(PcdDatabaseTest, PointerTokensLiveInLowMemoryAndKeepTheirSizeLimit) {
  auto *Bytes = static_cast<uint8_t *>(Pcd.GetPtr(600, "PlatformDxe"));
  ASSERT_NE(Bytes, nullptr);
  EXPECT_TRUE(F.Arena().Contains(Bytes, 4));
  EXPECT_EQ(Bytes[1], 2);
  EXPECT_EQ(Pcd.GetSize(600, "PlatformDxe"), 2u);
  const uint8_t Long[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  UINTN Size = sizeof(Long);
  // The too-long write is refused and writes the limit, 4, back into Size. The second call with
  // that Size then stores exactly 4 bytes, and GetSize becomes 4.
  EXPECT_EQ(Pcd.SetPtr(600, &Size, Long, "PlatformDxe"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Pcd.SetPtr(600, &Size, Long, "PlatformDxe"), EFI_SUCCESS);
  EXPECT_EQ(Bytes[3], 9);
  EXPECT_EQ(Pcd.GetSize(600, "PlatformDxe"), 4u);
}

}  // namespace
}  // namespace emu::test
