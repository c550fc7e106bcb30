// Board identification: the two SMBus bytes behind channel 0x10 of switch 0x71 land in PCD 413 and
// 414, masked; each failure leaves only what depends on it undone.
#include <gtest/gtest.h>

#include <functional>

#include "PeiRun.h"
#include "TestBoard.h"

namespace {

// One SMBus byte transfer as the tests compare it. The defaulted == lets a whole expected sequence
// be checked with one EXPECT_EQ.
struct Transfer {
  bool Write;
  uint8_t Address;
  uint8_t Data;  // written, or read when it succeeded
  bool operator==(const Transfer &) const = default;
};

// Flattens the recorded transactions in order, and checks on the way that each used command 0x00.
std::vector<Transfer> Transfers(const PeiRun &Run) {
  std::vector<Transfer> Out;
  for (const emu::SmbusTransaction &T : Run.Smbus()) {
    EXPECT_EQ(T.Command, 0x00);
    Out.push_back({T.Write, T.Address, T.Data});
  }
  return Out;
}

// The write that connects switch 0x71 to channel 0x10, where both identification devices sit. It
// must come before both reads.
constexpr Transfer Connect{true, 0x71, 0x10};
Transfer ReadA(uint8_t Data) { return {false, 0x3B, Data}; }
Transfer ReadB(uint8_t Data) { return {false, 0x3E, Data}; }

// Edit alters the stock TestBoard scenario. BoardIdA and BoardIdB are the PCD 413 and 414 values
// expected afterwards, and Expected is the full transfer sequence.
struct BoardIdCase {
  const char *Name;
  std::function<void(emu::Scenario &)> Edit;
  uint64_t BoardIdA;
  uint64_t BoardIdB;
  std::vector<Transfer> Expected;
};

void PrintTo(const BoardIdCase &C, std::ostream *Out) { *Out << C.Name; }

class BoardIdTest : public testing::TestWithParam<BoardIdCase> {};

TEST_P(BoardIdTest, StoresMaskedBytesAndSkipsOnlyWhatAFailureTouches) {
  const BoardIdCase &C = GetParam();
  emu::Scenario S = TestBoard();
  // With ChannelSetupPpi kept away, the only SMBus traffic is board identification's own.
  S.Sequence.ChannelSetupPpi = emu::Timing::Never;
  C.Edit(S);
  PeiRun Run(S);

  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.Pcd(413), C.BoardIdA);
  EXPECT_EQ(Run.Pcd(414), C.BoardIdB);
  EXPECT_EQ(Transfers(Run), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardIdTest,
    testing::Values(
        BoardIdCase{"AllBitsSet",
                    [](emu::Scenario &S) {
                      // Masking gives 0xFF & 0x0F = 15 for PCD 413, and 0xC5 & 0x3F = 0x05 for PCD
                      // 414.
                      BoardIdA(S).Registers[0] = 0xFF;
                      BoardIdB(S).Registers[0] = 0xC5;
                    },
                    15, 0x05, {Connect, ReadA(0xFF), ReadB(0xC5)}},
        BoardIdCase{"TypicalBoard", [](emu::Scenario &) {}, 3, 0, {Connect, ReadA(0x03), ReadB(0x00)}},
        BoardIdCase{"OnlyRegisterZeroIsRead",
                    [](emu::Scenario &S) {
                      // Only register 0 is read: 0x1C & 0x0F = 0x0C and 0x7A & 0x3F = 0x3A. The
                      // register 1 values never appear in the log.
                      BoardIdA(S).Registers = {{0x00, 0x1C}, {0x01, 0x0F}};
                      BoardIdB(S).Registers = {{0x00, 0x7A}, {0x01, 0x3F}};
                    },
                    0x0C, 0x3A, {Connect, ReadA(0x1C), ReadB(0x7A)}},
        BoardIdCase{"FirstReadFailsSecondStillRead",
                    [](emu::Scenario &S) {
                      // A failed first read leaves PCD 413 untouched, but the second device is
                      // still read. A failed read shows in the log with data 0x00.
                      BoardIdA(S).FailReads = true;
                      BoardIdB(S).Registers[0] = 0x2A;
                    },
                    UntouchedBoardIdA, 0x2A, {Connect, ReadA(0x00), ReadB(0x2A)}},
        BoardIdCase{"SecondReadFails",
                    [](emu::Scenario &S) {
                      BoardIdA(S).Registers[0] = 0x07;
                      BoardIdB(S).FailReads = true;
                    },
                    7, UntouchedBoardIdB, {Connect, ReadA(0x07), ReadB(0x00)}},
        BoardIdCase{"ChannelConnectFails", [](emu::Scenario &S) { SwitchA(S).FailWrites = true; }, UntouchedBoardIdA,
                    UntouchedBoardIdB, {Connect}},
        BoardIdCase{"DevicesOnAnotherChannelDoNotAnswer",
                    [](emu::Scenario &S) {
                      // On another channel the devices don't answer once 0x10 is connected, so
                      // both reads are made and fail, and neither PCD is written.
                      BoardIdA(S).Behind->Channel = 0x20;
                      BoardIdB(S).Behind->Channel = 0x20;
                    },
                    UntouchedBoardIdA, UntouchedBoardIdB, {Connect, ReadA(0x00), ReadB(0x00)}},
        BoardIdCase{"FirstExecuteFaulted", [](emu::Scenario &S) { AddFault(S, "SmbusExecute", 1); },
                    UntouchedBoardIdA, UntouchedBoardIdB, {}},
        BoardIdCase{"Smbus2NeverInstalled", [](emu::Scenario &S) { S.Sequence.Smbus2Ppi = emu::Timing::Never; },
                    UntouchedBoardIdA, UntouchedBoardIdB, {}},
        BoardIdCase{"Smbus2InstalledBeforeTheModule",
                    [](emu::Scenario &S) {
                      // SMBus2 already installed when the notification is registered still runs
                      // identification: 0x35 & 0x0F = 5 and 0xFF & 0x3F = 0x3F.
                      S.Sequence.Smbus2Ppi = emu::Timing::Before;
                      BoardIdA(S).Registers[0] = 0x35;
                      BoardIdB(S).Registers[0] = 0xFF;
                    },
                    5, 0x3F, {Connect, ReadA(0x35), ReadB(0xFF)}}),
    [](const testing::TestParamInfo<BoardIdCase> &Info) { return Info.param.Name; });

// With channel set-up kept away, the last write to switch 0x71 must be the 0x10 connect, so
// identification leaves the channel connected. 0xEE would remain only if no write reached the
// switch.
TEST(BoardIdTest, LeavesTheIdentificationChannelConnected) {
  emu::Scenario S = TestBoard();
  S.Sequence.ChannelSetupPpi = emu::Timing::Never;
  PeiRun Run(S);

  uint8_t LastToSwitchA = 0xEE;
  for (const emu::SmbusTransaction &T : Run.Smbus()) {
    if (T.Write && T.Address == 0x71) {
      LastToSwitchA = T.Data;
    }
  }
  EXPECT_EQ(LastToSwitchA, 0x10);
}

}  // namespace
