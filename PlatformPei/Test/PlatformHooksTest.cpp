// PlatformHooksPpi as another PEI module sees it: five empty slots and five fixed answers, writing
// exactly the bytes they own and nothing through a missing buffer.
#include <gtest/gtest.h>

#include <array>

#include "Guids.h"
#include "PeiRun.h"
#include "PlatformHooksPpi.h"
#include "TestBoard.h"

namespace {

class PlatformHooksTest : public testing::Test {
 protected:
  // Each test builds its own PeiRun, so PlatformPei's PEI phase runs afresh on the TestBoard
  // scenario before every test.
  PeiRun Run{TestBoard()};
  // Installed gives a null Interface when no PPI with this GUID was installed, which is why every
  // test asserts Hooks is non-null first.
  const PLATFORM_HOOKS_PPI *Hooks = static_cast<const PLATFORM_HOOKS_PPI *>(Run.Installed(gPlatformHooksPpiGuid).Interface);
};

TEST_F(PlatformHooksTest, AnswersAreFixed) {
  ASSERT_NE(Hooks, nullptr);
  EXPECT_EQ(Hooks->AnswerFalse(), FALSE);
  EXPECT_EQ(Hooks->AnswerTrue(), TRUE);
  EXPECT_EQ(Hooks->AnswerSuccess(), EFI_SUCCESS);
  for (const VOID *Empty : {Hooks->Reserved1, Hooks->Reserved2, Hooks->Reserved5, Hooks->Reserved8, Hooks->Reserved9}) {
    EXPECT_EQ(Empty, nullptr);
  }
}

// Each buffer sits between guard bytes that must survive.
constexpr uint8_t Guard = 0xEE;

TEST_F(PlatformHooksTest, FillsExactlyTheBytesItOwns) {
  ASSERT_NE(Hooks, nullptr);
  // Each array is two bytes longer than what the call owns: index 0 and the last byte are guards,
  // and the call gets &array[1].
  std::array<uint8_t, 6> Four;
  std::array<uint8_t, 3> One;
  std::array<uint8_t, 7> Five;
  Four.fill(Guard);
  One.fill(Guard);
  Five.fill(Guard);
  int Caller = 0;

  EXPECT_EQ(Hooks->FillFourBytes(&Caller, &Caller, &Four[1], &One[1]), EFI_SUCCESS);
  // A null second argument is accepted and still gives EFI_SUCCESS.
  EXPECT_EQ(Hooks->FillFiveOnes(&Caller, nullptr, &Five[1]), EFI_SUCCESS);

  EXPECT_EQ(Four, (std::array<uint8_t, 6>{Guard, 0x03, 0x1A, 0x01, 0x01, Guard}));
  EXPECT_EQ(One, (std::array<uint8_t, 3>{Guard, 0x01, Guard}));
  EXPECT_EQ(Five, (std::array<uint8_t, 7>{Guard, 1, 1, 1, 1, 1, Guard}));
}

TEST_F(PlatformHooksTest, RefusesAMissingBufferAndWritesNothing) {
  ASSERT_NE(Hooks, nullptr);
  std::array<uint8_t, 5> Bytes;
  Bytes.fill(Guard);
  const std::array<uint8_t, 5> Untouched = Bytes;

  // Each call lacks one output buffer but is handed another, so Bytes staying equal to Untouched
  // shows a refused call writes to neither.
  EXPECT_EQ(Hooks->FillFourBytes(nullptr, nullptr, nullptr, &Bytes[0]), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Hooks->FillFourBytes(nullptr, nullptr, &Bytes[0], nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Hooks->FillFiveOnes(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bytes, Untouched);
}

}  // namespace
