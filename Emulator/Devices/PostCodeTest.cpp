/*
 * Tests the post-code ports and the halt watch that drives them, through the machine's port I/O
 * and its trace. The first test checks that port 0x80 keeps every write with its width and passes
 * it to its listeners, and that port 0xE0 refuses a byte write. The halt-watch tests write a code
 * and then its six scroll windows. One uninterrupted cycle must stop the machine with that code,
 * and any altered or interrupted cycle must not. The last test checks the text given for a code:
 * the library taken from its upper half, and its place.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Devices/PostCodeHaltWatch.h"
#include "Machine/Machine.h"

namespace emu {
namespace {

TEST(PostCodePorts, RecordEveryWriteWithItsWidthAndPassItToListeners) {
  Machine M;
  PostCodePorts P(M);
  std::vector<PostCodeWrite> Heard;
  P.Port80.AddListener([&](const PostCodeWrite &W) { Heard.push_back(W); });

  M.IoWrite(0x80, 4, 0x5F535452);
  M.IoWrite(0x80, 1, 'A');
  M.IoWrite(0xE0, 2, 0xDEAD);
  M.IoWrite(0xE0, 1, 0x12);  // refused: port 0xE0 is 16-bit
  // A refused access is recorded on the trace as an Error event instead of reaching the device.
  EXPECT_EQ(M.GetTrace().Events().back().Kind, EventKind::Error);

  ASSERT_EQ(P.Port80.Writes().size(), 2u);
  EXPECT_EQ(P.Port80.Writes()[0].Width, 4u);
  EXPECT_EQ(P.Port80.Writes()[0].Value, 0x5F535452u);
  EXPECT_EQ(P.Port80.Writes()[1].Width, 1u);
  EXPECT_EQ(P.Port80.Writes()[1].Value, uint32_t{'A'});
  EXPECT_EQ(Heard.size(), 2u);
  // Port 0x80 reads back the last value written, so the byte 'A' replaces the earlier 32-bit
  // value.
  EXPECT_EQ(M.IoRead(0x80, 1), uint32_t{'A'});
  EXPECT_EQ(P.PortE0.Writes(), std::vector<uint16_t>{0xDEAD});
}

TEST(PostCodeHaltWatch, ScrollCycleShowsDeadAndTheCode) {
  // The windows slide the bytes DE AD and then the code's bytes through a 32-bit value, so the
  // sixth window is the code itself, 0x00070268.
  EXPECT_EQ(PostCodeScrollCycle(0x70268),
            (std::array<uint32_t, 6>{0x680000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0007, 0xAD000702, 0x00070268}));
  EXPECT_EQ(PostCodeScrollCycle(0),
            (std::array<uint32_t, 6>{0x000000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0000, 0xAD000000, 0x00000000}));
}

// Writes Code and then its windows to port 0x80 until the machine stops; returns the code it
// stopped with and how many writes that took, or {0, 0} if it never stopped.
std::pair<uint32_t, unsigned> Scroll(Machine &M, uint32_t Code, unsigned MaxWrites) {
  const auto Cycle = PostCodeScrollCycle(Code);
  try {
    M.IoWrite(0x80, 4, Code);
    for (unsigned Index = 0; Index + 1 < MaxWrites; Index++) {
      M.IoWrite(0x80, 4, Cycle[Index % 6]);
    }
  } catch (const MachineStopped &Stop) {
    // The trace is cleared before each run, so the number of events equals the writes made plus
    // the halt.
    return {Stop.Code, static_cast<unsigned>(M.GetTrace().Events().size())};
  }
  return {0, 0};
}

TEST(PostCodeHaltWatch, OneFullCycleAfterTheCodeStopsTheMachineAndLaterRunsStartAfresh) {
  const std::pair<uint32_t, const char *> Rows[] = {
      {0x70268, "halted with post code 0x00070268"},
      {0x0, "halted with post code 0x00000000"},
      {0xFFFFFFFF, "halted with post code 0xFFFFFFFF"},
  };
  for (const auto &[Code, Text] : Rows) {
    SCOPED_TRACE(Text);
    Machine M;
    PostCodePorts P(M);
    for (int Run = 0; Run < 2; Run++) {
      // A second run on the same machine must need a full cycle again, so nothing from the first
      // halt may carry over.
      M.GetTrace().Clear();
      auto [Stopped, Events] = Scroll(M, Code, 100);
      EXPECT_EQ(Stopped, Code);
      // Eight events are the code write, the six window writes, and the halt event that the last
      // window triggers.
      ASSERT_EQ(Events, 8u) << "the code, six windows, then the halt";
      const TraceEvent &Halt = M.GetTrace().Events().back();
      EXPECT_EQ(Halt.Kind, EventKind::Halt);
      EXPECT_EQ(Halt.Value, Code);
      EXPECT_EQ(Halt.Text, Text);
    }
  }
}

TEST(PostCodeHaltWatch, BrokenCyclesDoNotStopTheMachine) {
  Machine M;
  PostCodePorts P(M);
  const auto Cycle = PostCodeScrollCycle(0x70268);
  // Six windows that are not a halt's, then a cycle interrupted by a byte of debug text.
  std::vector<std::pair<unsigned, uint32_t>> Writes = {{4, 0x70268}, {4, Cycle[0]}, {4, Cycle[1]}, {4, 0xDEAD0008},
                                                       {4, Cycle[3]}, {4, Cycle[4]}, {4, Cycle[5]}};
  Writes.push_back({4, 0x70268});
  for (unsigned Index = 0; Index < 3; Index++) {
    Writes.push_back({4, Cycle[Index]});
  }
  // An 8-bit write between the third and fourth windows breaks the sequence even though every
  // 32-bit window is correct.
  Writes.push_back({1, 'x'});
  for (unsigned Index = 3; Index < 6; Index++) {
    Writes.push_back({4, Cycle[Index]});
  }
  for (const auto &[Width, Value] : Writes) {
    EXPECT_NO_THROW(M.IoWrite(0x80, Width, Value));
  }
}

TEST(PostCodeText, NamesTheLibraryAndThePlace) {
  const std::pair<uint32_t, const char *> Rows[] = {
      {0x10133, "0x00010133 (low-level access, place 0x0133)"},
      {0x70268, "0x00070268 (early-heap list, place 0x0268)"},
      {0x90898, "0x00090898 (S3 hand-off, place 0x0898)"},
      {0xABCD0001, "0xABCD0001 (library 0xABCD, place 0x0001)"},
  };
  for (const auto &[Code, Text] : Rows) {
    EXPECT_EQ(DescribePostCode(Code), Text);
  }
}

}  // namespace
}  // namespace emu
