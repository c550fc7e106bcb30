// Channel set-up: when ChannelSetupPpi appears (and SMBus is there), switch B is disconnected, six
// channels of switch A are described to ConfigureChannel from PCD 469..474, and switch A is
// disconnected last.
#include <gtest/gtest.h>

#include <functional>

#include "PeiRun.h"
#include "TestBoard.h"

namespace {

// One expected ConfigureChannel call: the channel mask, and the Value and Width of its single
// entry.
struct Expected {
  uint64_t Mask;
  uint32_t Value;
  uint8_t Width;
};

TEST(ChannelSetupTest, DescribesSixChannelsFromTheLow16BitsOfTheirTokens) {
  emu::Scenario S = TestBoard();
  // Several tokens have upper bits set to show they are dropped. For example, 0x12345 reaches
  // ConfigureChannel as 0x2345, and 0xABCD0190 as 0x0190.
  S.Pcds[469].Value = 0x12345;
  S.Pcds[470].Value = 0xABCD0190;
  S.Pcds[471].Value = 0x0A;
  S.Pcds[472].Value = 0xFFFF;
  S.Pcds[473].Value = 0x10000;
  S.Pcds[474].Value = 0x7FFF1234;
  PeiRun Run(S);

  // Calls run from token 474 down to 469. The masks are 0x80, 0x40, 0x20, 0x08, 0x04 and 0x02, and
  // widths alternate 16 and 8, starting at 16. So 0x10000 from token 473 arrives as 0x0000 with
  // width 8.
  const std::vector<Expected> Wanted = {{0x80, 0x1234, 16}, {0x40, 0x0000, 8}, {0x20, 0xFFFF, 16},
                                        {0x08, 0x000A, 8},  {0x04, 0x0190, 16}, {0x02, 0x2345, 8}};
  const auto &Calls = Run.ConfigureCalls();
  ASSERT_EQ(Calls.size(), Wanted.size());
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    SCOPED_TRACE("call " + std::to_string(Index + 1));
    const emu::ConfigureChannelCall &C = Calls[Index];
    // Every call must carry the run's own PEI services pointer, request 5 and switch A's wire
    // address 0xE2 (0x71 shifted left once), with one entry.
    EXPECT_EQ(C.PeiServices, Run.PeiServicesPointer());
    EXPECT_EQ(C.Request, 5u);
    EXPECT_EQ(C.SwitchAddress, 0xE2u);
    EXPECT_EQ(C.ChannelMask, Wanted[Index].Mask);
    EXPECT_EQ(C.EntryCount, 1u);
    ASSERT_EQ(C.EntryBytes.size(), 1u);
    EXPECT_EQ(C.Mode(), 0);
    EXPECT_EQ(C.Flags(), 0);
    EXPECT_EQ(C.Value(), Wanted[Index].Value);
    EXPECT_EQ(C.Width(), Wanted[Index].Width);
  }
}

// Only writes are collected, so the direction is not kept.
struct Transfer {
  uint8_t Address;
  uint8_t Data;
  bool operator==(const Transfer &) const = default;
};

// The writes channel set-up makes, after board identification's connect and reads.
std::vector<Transfer> SwitchWritesAfterBoardId(const PeiRun &Run) {
  std::vector<Transfer> Out;
  bool BoardIdDone = false;
  for (const emu::SmbusTransaction &T : Run.Smbus()) {
    if (!T.Write) {
      BoardIdDone = BoardIdDone || T.Address == 0x3E;
      continue;
    }
    // Until the read of 0x3E ends board identification, only the 0x10 connect is filtered out;
    // after it, every write is kept. This way the 0x00 disconnects are kept whether channel set-up
    // ran before or after identification.
    if (BoardIdDone || T.Data != 0x10) {
      Out.push_back({T.Address, T.Data});
    }
  }
  return Out;
}

struct ChannelCase {
  const char *Name;
  std::function<void(emu::Scenario &)> Edit;
  size_t Calls;
  std::vector<Transfer> SwitchWrites;
};

void PrintTo(const ChannelCase &C, std::ostream *Out) { *Out << C.Name; }

class ChannelSetupCaseTest : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelSetupCaseTest, DisconnectsSwitchBFirstAndSwitchALast) {
  const ChannelCase &C = GetParam();
  emu::Scenario S = TestBoard();
  C.Edit(S);
  PeiRun Run(S);

  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.ConfigureCalls().size(), C.Calls);
  EXPECT_EQ(SwitchWritesAfterBoardId(Run), C.SwitchWrites);
}

// Switch B (0x74) gets 0x00 before switch A (0x71) does, and each appears exactly once. A refused
// write to switch B or a failing ConfigureChannel doesn't change this.
const std::vector<Transfer> Disconnects = {{0x74, 0x00}, {0x71, 0x00}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelSetupCaseTest,
    testing::Values(
        ChannelCase{"TypicalBoard", [](emu::Scenario &) {}, 6, Disconnects},
        ChannelCase{"BothPpisBeforeTheModule",
                    [](emu::Scenario &S) {
                      // With both PPIs present before the module, the callback runs during
                      // registration, and the outcome matches the typical board.
                      S.Sequence.Smbus2Ppi = emu::Timing::Before;
                      S.Sequence.ChannelSetupPpi = emu::Timing::Before;
                    },
                    6, Disconnects},
        ChannelCase{"EveryConfigureChannelFails", [](emu::Scenario &S) { AddFault(S, "ConfigureChannel", 0); }, 6,
                    Disconnects},
        ChannelCase{"SwitchBRefusesTheWrite",
                    [](emu::Scenario &S) { DeviceOf<emu::SmbusSwitchSpec>(S, "smbus-switch-b").FailWrites = true; }, 6,
                    Disconnects},
        ChannelCase{"ChannelSetupPpiNeverInstalled",
                    [](emu::Scenario &S) { S.Sequence.ChannelSetupPpi = emu::Timing::Never; }, 0, {}}),
    [](const testing::TestParamInfo<ChannelCase> &Info) { return Info.param.Name; });

// Without SMBus the callback does nothing at all: no transfers, no PCD reads, no calls, whether
// SMBus2 never comes or comes only after ChannelSetupPpi has been seen.
TEST(ChannelSetupTest, DoesNothingWithoutSmbus) {
  // Whether SMBus2 never comes or comes only after ChannelSetupPpi's notification has fired, the
  // callback finds no SMBus at that moment.
  for (emu::Timing Smbus2 : {emu::Timing::Never, emu::Timing::After}) {
    emu::Scenario S = TestBoard();
    S.Sequence.Smbus2Ppi = Smbus2;
    S.Sequence.ChannelSetupPpi = emu::Timing::Before;
    PeiRun Run(S);

    EXPECT_TRUE(Run.ConfigureCalls().empty());
    EXPECT_TRUE(Run.ServiceCalls("PcdGet32").empty());
    for (const emu::SmbusTransaction &T : Run.Smbus()) {
      // No write may reach switch B at 0x74, since its disconnect belongs to the skipped work.
      EXPECT_NE(T.Address, 0x74);
    }
  }
}

}  // namespace
