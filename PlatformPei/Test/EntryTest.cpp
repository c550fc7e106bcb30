// PlatformPei's entry: PCD 494 is always 12, PCD 495 follows Setup byte 1339, the hooks PPI is
// published through PEI pool, and nothing that fails changes the entry's status.
#include <gtest/gtest.h>

#include <functional>

#include "Guids.h"
#include "PeiRun.h"
#include "TestBoard.h"

namespace {

// Builds a Size-byte variable filled with Fill, placing Byte1339 at offset 1339 only when the
// variable is long enough to hold it. For Size 1339, the byte is dropped.
std::vector<uint8_t> SetupBytes(size_t Size, uint8_t Byte1339, uint8_t Fill = 0) {
  std::vector<uint8_t> Data(Size, Fill);
  if (Size > 1339) {
    Data[1339] = Byte1339;
  }
  return Data;
}

struct SetupCase {
  const char *Name;
  std::function<void(emu::Scenario &)> Edit;
  bool WritesOption;  // PCD 495 set to 0xFFFF0000
};

void PrintTo(const SetupCase &C, std::ostream *Out) { *Out << C.Name; }

class SetupOptionTest : public testing::TestWithParam<SetupCase> {};

// 495 is set only when GetVariable succeeds into the 1351-byte buffer and byte 1339 is nonzero. A
// 1352-byte variable doesn't fit, so GetVariable fails and 495 stays untouched, while 494 is set
// to 12 in every case.
TEST_P(SetupOptionTest, SetsPcd495OnlyForANonzeroSetupByteAndPcd494Always) {
  const SetupCase &C = GetParam();
  emu::Scenario S = TestBoard();
  // SMBus2 never appears, so board identification writes no PCD and the only writes left are 495
  // and 494.
  S.Sequence.Smbus2Ppi = emu::Timing::Never;
  C.Edit(S);
  // DirtyStack fills the stack with 0xA5 first. A buffer left uncleared would then show a nonzero
  // byte 1339 whenever the variable ends before it.
  PeiRun Run(S, {.DirtyStack = true});

  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  std::vector<PcdWrite> Expected;
  if (C.WritesOption) {
    Expected.push_back({495, 0xFFFF0000});
  }
  // 495, when written, precedes 494 because the entry applies the Setup option before the fixed
  // value.
  Expected.push_back({494, 12});
  EXPECT_EQ(Run.PcdWrites(), Expected);
  EXPECT_EQ(Run.Pcd(495), C.WritesOption ? 0xFFFF0000 : UntouchedSetupOption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupOptionTest,
    testing::Values(
        SetupCase{"ByteZero", [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1351, 0x00, 0xFF)); }, false},
        SetupCase{"ByteOne", [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1351, 0x01)); }, true},
        SetupCase{"ByteHighBit", [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1351, 0x80)); }, true},
        SetupCase{"ShortestVariableHoldingTheByte",
                  [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1340, 0x5A)); }, true},
        // The byte lies beyond the variable: it reads as 0, not as whatever the stack held.
        SetupCase{"VariableEndsBeforeTheByte",
                  [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1339, 0, 0xFF)); }, false},
        SetupCase{"VariableLargerThanTheBuffer",
                  [](emu::Scenario &S) { SetSetupVariable(S, SetupBytes(1352, 0x01, 0xFF)); }, false},
        SetupCase{"NoSetupVariable", [](emu::Scenario &S) { SetSetupVariable(S, std::nullopt); }, false},
        SetupCase{"GetVariableFails",
                  [](emu::Scenario &S) {
                    // A full-size variable with a nonzero byte would set 495, so here only the
                    // GetVariable fault keeps it unwritten.
                    SetSetupVariable(S, SetupBytes(1351, 0x01));
                    AddFault(S, "PeiGetVariable");
                  },
                  false},
        SetupCase{"NoVariableService",
                  [](emu::Scenario &S) {
                    // The variable exists, but without the read-only variable PPI,
                    // ApplySetupOption returns before reading it.
                    SetSetupVariable(S, SetupBytes(1351, 0x01));
                    S.Services.ReadOnlyVariablePpi = false;
                  },
                  false}),
    [](const testing::TestParamInfo<SetupCase> &Info) { return Info.param.Name; });

TEST(EntryTest, PublishesTheHooksPpiThroughADescriptorInPeiPool) {
  PeiRun Run(TestBoard());

  const PeiRun::Ppi Hooks = Run.Installed(gPlatformHooksPpiGuid);
  ASSERT_NE(Hooks.Interface, nullptr);
  EXPECT_EQ(Hooks.Owner, "PlatformPei");
  // 0x80000010 is EFI_PEI_PPI_DESCRIPTOR_PPI (0x10) with TERMINATE_LIST (0x80000000).
  // DescriptorInPoolOfOwner confirms a PlatformPei pool block of exactly one descriptor's size.
  EXPECT_EQ(Hooks.Flags, 0x80000010u);
  EXPECT_TRUE(Hooks.DescriptorInPoolOfOwner);
}

// With SMBus2 and ChannelSetupPpi already there, each registration runs its callback at once, so
// the steps show in the entry's order: channel set-up, the Setup byte and PCD 494, board ID.
TEST(EntryTest, RunsItsStepsInOrderWhenEveryPpiIsAlreadyInstalled) {
  emu::Scenario S = TestBoard();
  S.Sequence.Smbus2Ppi = emu::Timing::Before;
  S.Sequence.ChannelSetupPpi = emu::Timing::Before;
  SetSetupVariable(S, SetupBytes(1351, 0x01));
  PeiRun Run(S);

  std::vector<std::string> Steps;
  for (const emu::TraceEvent &E : Run.GetTrace().Events()) {
    if (E.Who != "PlatformPei") {
      continue;
    }
    // pcd-set events are recorded by token number, so the list mixes service names and tokens.
    if (E.What == "ConfigureChannel" || E.What == "PeiGetVariable" || E.What == "pcd-set") {
      Steps.push_back(E.What == "pcd-set" ? std::to_string(E.Address) : E.What);
    }
  }
  EXPECT_EQ(Steps, (std::vector<std::string>{"ConfigureChannel", "ConfigureChannel", "ConfigureChannel",
                                             "ConfigureChannel", "ConfigureChannel", "ConfigureChannel",
                                             "PeiGetVariable", "495", "494", "413", "414"}));
  // The last SMBus transfer is the read of the second identification device, so board
  // identification comes after everything else.
  EXPECT_EQ(Run.Smbus().back().Address, 0x3E);
}

// Nothing is cached: PCD_PPI is found again, through the pointer below the IDT, for each access.
TEST(EntryTest, LocatesPcdPpiAgainForEveryPcdAccess) {
  PeiRun Run(TestBoard());

  size_t Accesses = 0;
  std::string Previous;
  for (const emu::TraceEvent &E : Run.GetTrace().Events()) {
    if (E.Kind != emu::EventKind::Service || E.Who != "PlatformPei") {
      continue;
    }
    // Every PlatformPei service whose name starts with Pcd must be immediately preceded in the
    // trace by its own LocatePpi of gPcdPpiGuid, instance 0.
    if (E.What.rfind("Pcd", 0) == 0) {
      EXPECT_EQ(Previous.rfind("LocatePpi(gPcdPpiGuid, 0)", 0), 0u) << E.Text << " without its own lookup";
      Accesses++;
    }
    Previous = E.Text;
  }
  EXPECT_EQ(Accesses, 9u);  // 494, 413, 414, and the six channel settings
}

struct FailureCase {
  const char *Name;
  std::function<void(emu::Scenario &)> Edit;
  bool HooksInstalled;
  // The PCD writes expected, in trace order.
  std::vector<PcdWrite> Writes;
};

void PrintTo(const FailureCase &C, std::ostream *Out) { *Out << C.Name; }

class EntryFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(EntryFailureTest, ReturnsSuccessAndSkipsOnlyTheDependentWork) {
  const FailureCase &C = GetParam();
  emu::Scenario S = TestBoard();
  S.Sequence.ChannelSetupPpi = emu::Timing::Never;
  C.Edit(S);
  PeiRun Run(S);

  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.Installed(gPlatformHooksPpiGuid).Interface != nullptr, C.HooksInstalled);
  EXPECT_EQ(Run.PcdWrites(), C.Writes);
}

// The writes of a run with no failure on TestBoard: 494, then the typical board's identification
// values 3 and 0. No 495 write occurs.
const std::vector<PcdWrite> AllWrites = {{494, 12}, {413, 3}, {414, 0}};

// A failed pool allocation or InstallPpi loses only the hooks PPI. A failed second NotifyPpi
// (board identification's registration) loses 413 and 414. Failing PCD sets or a missing PCD_PPI
// lose every write but leave the hooks installed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailureTest,
    testing::Values(
        FailureCase{"PoolAllocationFails", [](emu::Scenario &S) { AddFault(S, "PeiAllocatePool", 1, EFI_OUT_OF_RESOURCES); },
                    false, AllWrites},
        FailureCase{"InstallPpiFails", [](emu::Scenario &S) { AddFault(S, "InstallPpi"); }, false, AllWrites},
        FailureCase{"BoardIdRegistrationFails", [](emu::Scenario &S) { AddFault(S, "NotifyPpi", 2); }, true,
                    {{494, 12}}},
        FailureCase{"PcdSetsFail", [](emu::Scenario &S) { AddFault(S, "PcdSet", 0); }, true, {}},
        // Without PCD_PPI every access is skipped; nothing is called through a missing interface.
        FailureCase{"NoPcdPpi", [](emu::Scenario &S) { S.Services.PcdPpi = false; }, true, {}}),
    [](const testing::TestParamInfo<FailureCase> &Info) { return Info.param.Name; });

}  // namespace
