#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Devices/PostCodeHaltWatch.h"
#include "HostSeamTable.h"
#include "Machine/CpuConfig.h"
#include "Machine/Machine.h"

#include "PostCodeHalt.h"

extern "C" HOST_SEAM *mHostSeam;

namespace {

// A machine whose port 0x80 stops it after a given number of writes, so a halt's display can be
// followed past its first cycle.
class HaltingModule : public ::testing::Test {
 protected:
  HaltingModule() {
    mHostSeam = Machine.HostSeam();
    Machine.Ports().Attach(0x80, 1, Port80);
    Machine.Ports().Attach(0xE0, 1, PortE0);
    Port80.AddListener([this](const emu::PostCodeWrite &) {
      Times.push_back(Machine.NowNs());
      if (Port80.Writes().size() == StopAfter) {
        Machine.Stop(0, "enough");
      }
    });
  }
  ~HaltingModule() override { mHostSeam = nullptr; }

  // Runs HaltWithPostCode(Code) until port 0x80 has seen Writes values; returns them.
  std::vector<uint32_t> Display(uint32_t Code, size_t Writes) {
    StopAfter = Writes;
    EXPECT_THROW(HaltWithPostCode(Code), emu::MachineStopped);
    std::vector<uint32_t> Values;
    for (const auto &W : Port80.Writes()) {
      EXPECT_EQ(W.Width, 4u);
      Values.push_back(W.Value);
    }
    return Values;
  }

  // Virtual time between the Nth and the next write on port 0x80.
  uint64_t Gap(size_t Nth) const { return Times.at(Nth + 1) - Times.at(Nth); }

  emu::Machine Machine;
  emu::PostCodePort80 Port80;
  emu::PostCodePortE0 PortE0;
  std::vector<uint64_t> Times;
  size_t StopAfter = 0;
};

TEST_F(HaltingModule, DisplayShowsTheCodeThenScrollsDeadAndTheCodeInSixStepCycles) {
  const std::pair<uint32_t, std::vector<uint32_t>> Rows[] = {
      {0x70268, {0x680000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0007, 0xAD000702, 0x00070268}},
      {0x0, {0x000000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0000, 0xAD000000, 0x00000000}},
  };
  for (const auto &[Code, Cycle] : Rows) {
    SCOPED_TRACE(Code);
    Port80.ClearWrites();
    std::vector<uint32_t> Expected = {Code};
    Expected.insert(Expected.end(), Cycle.begin(), Cycle.end());
    Expected.insert(Expected.end(), Cycle.begin(), Cycle.end());
    EXPECT_EQ(Display(Code, 13), Expected);
  }
  EXPECT_EQ(PortE0.Writes(), (std::vector<uint16_t>{0xDEAD, 0xDEAD}));
}

TEST_F(HaltingModule, EachStepWaitsFidOverDidTimesHalfABillionTicksOfTheCurrentPState) {
  struct Row {
    const char *What;
    uint64_t Status;      // MSR 0xC0010063
    uint64_t Definition;  // MSR 0xC0010064 + (Status & 7)
    uint64_t Ticks;
  };
  const Row Rows[] = {
      {"board default P0, FID 0x78 / DID 8", 0, emu::PStateDefinition(0x78, 8), 15 * 500000000ull},
      {"DID 0 counts as 1", 0, emu::PStateDefinition(3, 0), 3 * 500000000ull},
      {"FID below DID: no wait", 0, emu::PStateDefinition(4, 5), 0},
      {"integer quotient", 0, emu::PStateDefinition(17, 8), 2 * 500000000ull},
      {"only bits 2:0 select the P-state", 0x1A, emu::PStateDefinition(2, 1), 2 * 500000000ull},
      {"only bits 7:0 and 13:8 count", 0, 0x7FFF'FFFF'FFFF'C001ull, 1 * 500000000ull},
  };
  const uint64_t PauseNs = Machine.Cpu().PauseNs;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    emu::ApplyCpuConfig(Machine, emu::CpuConfig{});
    Machine.Cpu().Msrs[emu::kMsrPStateStatus] = R.Status;
    Machine.Cpu().Msrs[emu::kMsrPStateDefinition0 + (R.Status & 7)] = R.Definition;
    Port80.ClearWrites();
    Times.clear();
    Display(0x70268, 4);
    // Entry code and first window follow each other at once; a wait follows each window.
    EXPECT_LT(Gap(0), PauseNs);
    for (size_t Step = 1; Step <= 2; Step++) {
      EXPECT_GT(Gap(Step), R.Ticks);
      EXPECT_LT(Gap(Step), R.Ticks + PauseNs + 100);
    }
  }
}

TEST_F(HaltingModule, DelayFollowsAPStateChangeAtTheNextStep) {
  Port80.AddListener([this](const emu::PostCodeWrite &) {
    if (Port80.Writes().size() == 3) {
      Machine.Cpu().Msrs[emu::kMsrPStateStatus] = 2;  // P2: FID 0x50 / DID 8
    }
  });
  Machine.Cpu().Msrs[emu::kMsrPStateStatus] = 1;  // P1: FID 0x64 / DID 8
  Display(0x70268, 4);
  EXPECT_GT(Gap(1), 12 * 500000000ull);
  EXPECT_LT(Gap(1), 12 * 500000000ull + Machine.Cpu().PauseNs + 100);
  EXPECT_GT(Gap(2), 10 * 500000000ull);
  EXPECT_LT(Gap(2), 10 * 500000000ull + Machine.Cpu().PauseNs + 100);
}

TEST_F(HaltingModule, BypassedHaltReturnsFalseAfterExactlyTheTwoEntryWrites) {
  for (uint16_t Answer : {uint16_t{1}, uint16_t{0x8000}}) {
    SCOPED_TRACE(Answer);
    Machine.Cpu().HaltBypassAnswer = Answer;
    Machine.GetTrace().Clear();
    EXPECT_EQ(QueryHaltBypass(0x90869), Answer);
    EXPECT_EQ(HaltWithPostCode(0x90869), FALSE);

    const auto &Events = Machine.GetTrace().Events();
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_EQ(Events[0].Kind, emu::EventKind::PortWrite);
    EXPECT_EQ(Events[0].Address, 0xE0u);
    EXPECT_EQ(Events[0].Width, 2u);
    EXPECT_EQ(Events[0].Value, 0xDEADu);
    EXPECT_EQ(Events[1].Kind, emu::EventKind::PortWrite);
    EXPECT_EQ(Events[1].Address, 0x80u);
    EXPECT_EQ(Events[1].Width, 4u);
    EXPECT_EQ(Events[1].Value, 0x90869u);
  }
}

// With the board's post-code ports and processor, a halt ends the run once the display has
// shown one cycle (five waits of 7.5 s of virtual time in P0), and the next run on the same
// machine halts again with its own code.
TEST(PostCodeHalt, BoardPortsRecogniseTheHaltAndEndTheRun) {
  emu::Machine Machine;
  emu::PostCodePorts Ports(Machine);
  mHostSeam = Machine.HostSeam();
  for (uint32_t Code : {0x70268u, 0x10133u}) {
    SCOPED_TRACE(Code);
    Machine.GetTrace().Clear();
    const uint64_t Start = Machine.NowNs();
    try {
      HaltWithPostCode(Code);
      ADD_FAILURE() << "a halt that was not bypassed returned";
    } catch (const emu::MachineStopped &Stop) {
      EXPECT_EQ(Stop.Code, Code);
    }
    EXPECT_EQ(Machine.GetTrace().Events().back().Kind, emu::EventKind::Halt);
    const uint64_t Waited = Machine.NowNs() - Start;
    EXPECT_GT(Waited, 5 * 7500000000ull);
    EXPECT_LT(Waited, 5 * (7500000000ull + Machine.Cpu().PauseNs + 100));
  }
  mHostSeam = nullptr;
}

}  // namespace
