/*
 * Tests the Runner. Bodies given to Run execute on a stack inside the low-memory arena below 4
 * GiB, both host lambdas and code in a loaded image. A nested run stays on that stack. Exceptions
 * a body throws reach the caller and leave later runs unaffected.
 */
#include <stdexcept>

#include "FirmwareFixture.h"
#include "TestImage.h"

namespace emu::test {
namespace {

using RunnerTest = FirmwareTest;

TEST_F(RunnerTest, FirmwareCodeRunsOnAStackBelow4GiB) {
  // Test code itself is not on the low stack; only bodies under Run are.
  EXPECT_FALSE(Runner::OnLowStack());
  HostImage &Image = F.Images().Load(TestImagePath);
  auto StackAddress = reinterpret_cast<TestImageStackAddressFn>(Image.Symbol("TestImageStackAddress"));
  uint64_t HostLocal = 0, ModuleLocal = 0;
  bool Nested = false;
  F.Run([&] {
    int Local = 0;
    HostLocal = reinterpret_cast<uint64_t>(&Local);
    ModuleLocal = StackAddress();
    F.Run([&] { Nested = Runner::OnLowStack(); });
  });
  EXPECT_TRUE(F.Arena().Contains(reinterpret_cast<void *>(HostLocal)));
  EXPECT_TRUE(F.Arena().Contains(reinterpret_cast<void *>(ModuleLocal)));
  EXPECT_LT(ModuleLocal, 1ull << 32);
  EXPECT_TRUE(Nested) << "a run from the low stack stays on it";
}

TEST_F(RunnerTest, WhatTheBodyThrowsComesBackAndLaterRunsAreUnaffected) {
  // The second Run shows that the caught exception carries the code passed to Stop.
  EXPECT_THROW(F.Run([&] { M.Stop(0x10133, "post-code halt 0x10133"); }), MachineStopped);
  try {
    F.Run([&] { M.Stop(0x90821, "halt"); });
  } catch (const MachineStopped &Stopped) {
    EXPECT_EQ(Stopped.Code, 0x90821u);
  }
  EXPECT_THROW(F.Run([] { throw std::out_of_range("fixture step failed"); }), std::out_of_range);
  int Ran = 0;
  F.Run([&] { Ran++; });
  F.Run([&] { Ran++; });
  EXPECT_EQ(Ran, 2);
}

}  // namespace
}  // namespace emu::test
