// The trigger notifications: which setup items and record calls each board identification gives,
// their order and TPLs, repeated installations, ReadyToBoot, and missing outside interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DxeTestBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"

namespace {

using namespace emu;

// Builds the scenario text that sets PCD 413 and 414; BoardIds(15, 7) gives {"pcds": {"413": 15,
// "414": 7}}.
std::string BoardIds(uint32_t IdA, uint32_t IdB) {
  return R"({"pcds": {"413": )" + std::to_string(IdA) + R"(, "414": )" + std::to_string(IdB) + "}}";
}

// Keeps the item of each setup-item call in call order, so comparing with a case checks both which
// items were set and their sequence.
std::vector<uint64_t> Items(const SetupItemFixture &S) {
  std::vector<uint64_t> Out;
  for (const auto &C : S.Calls()) Out.push_back(C.Item);
  return Out;
}

// One row: the values for PCD 413 and 414, the setup items expected in order, and whether one
// GetRecord and one RecordControl call are expected.
struct BoardIdCase {
  uint32_t IdA, IdB;
  std::vector<uint64_t> Items;
  bool RecordStep;
};

TEST(TriggerCallbacks, BoardIdentificationChoosesSetupItemsAndTheRecordStep) {
  const BoardIdCase Cases[] = {
      {0, 0, {1920, 1922, 1924}, true},
      {0, 0x08, {1920, 1922, 1924}, true},  // only bits 2..0 are the variant
      {0, 0x10, {1920, 1922, 1924}, true},
      {0, 0x09, {1922, 1924}, false},
      {0, 0x02, {}, false},
      {15, 0x07, {2154}, false},
      {15, 0, {1920, 1922, 1924, 2154}, true},  // the board-ID-A item comes after the variant's
      {0x10F, 1, {1922, 1924, 2154}, false},  // only the low byte of 413 is compared
      {14, 0, {1920, 1922, 1924}, true},
  };
  for (const BoardIdCase &C : Cases) {
    SCOPED_TRACE("413=" + std::to_string(C.IdA) + " 414=" + std::to_string(C.IdB));
    auto B = dxetest::Boot(BoardIds(C.IdA, C.IdB));
    DxePhase &P = B->Phase();
    ASSERT_EQ(P.Start(dxetest::ImagePath()), EFI_SUCCESS);
    ASSERT_EQ(P.InstallTrigger(), EFI_SUCCESS);

    EXPECT_EQ(Items(P.SetupItem()), C.Items);
    for (const auto &Call : P.SetupItem().Calls()) {
      EXPECT_EQ(Call.Name, "Setup");
      EXPECT_EQ(Call.Tpl, uint64_t(TPL_CALLBACK));
      EXPECT_EQ(Call.Caller, "PlatformDxe");
    }
    const auto &Gets = P.BoardRecord().GetRecordCalls();
    const auto &Controls = P.BoardRecord().RecordControlCalls();
    // The sizes are asserted before Gets[0] and Controls[0] are read; rows without the record step
    // stop after this check.
    ASSERT_EQ(Gets.size(), C.RecordStep ? 1u : 0u);
    ASSERT_EQ(Controls.size(), C.RecordStep ? 1u : 0u);
    if (!C.RecordStep) continue;
    EXPECT_EQ(Gets[0].Kind, 41);
    EXPECT_EQ(Gets[0].Index, 4);
    EXPECT_EQ(Gets[0].Tpl, uint64_t(TPL_NOTIFY));
    EXPECT_EQ(Controls[0].Handle, 0x0029);
    EXPECT_EQ(Controls[0].Tpl, uint64_t(TPL_NOTIFY));
    // The record that GetRecord returned must be a boot-pool block, and PlatformDxe itself must
    // have freed it.
    const Pool::Block *Record = B->GetFirmware().BootPool().Find(reinterpret_cast<void *>(Gets[0].Record));
    ASSERT_NE(Record, nullptr);
    EXPECT_TRUE(Record->Freed);
    EXPECT_EQ(Record->FreedBy, "PlatformDxe");
  }
}

// Installs the trigger twice after the driver started; Mark limits each round's search to events
// logged from that installation on, so the first round's calls are not counted again.
TEST(TriggerCallbacks, RecordRunsBeforeSetupItemsAndEveryInstallationRunsBothAgain) {
  auto B = dxetest::Boot(R"({"services": {"recordHandle": "0x1234"}})");
  DxePhase &P = B->Phase();
  ASSERT_EQ(P.Start(dxetest::ImagePath()), EFI_SUCCESS);
  const Trace &T = B->GetMachine().GetTrace();
  for (size_t Installation = 1; Installation <= 2; Installation++) {
    SCOPED_TRACE("installation " + std::to_string(Installation));
    const size_t Mark = T.Events().size();
    ASSERT_EQ(P.InstallTrigger(), EFI_SUCCESS);
    const auto Controls = dxetest::ServiceCalls(T, "RecordControl", "PlatformDxe", Mark);
    const auto ItemCalls = dxetest::ServiceCalls(T, "ItemControl", "PlatformDxe", Mark);
    ASSERT_EQ(Controls.size(), 1u);
    ASSERT_EQ(ItemCalls.size(), 3u);
    // Trace sequence numbers order the two notifications: the RecordControl call must come before
    // the first ItemControl call.
    EXPECT_LT(Controls[0]->Sequence, ItemCalls[0]->Sequence) << "the TPL_NOTIFY notification runs first";
    // The scenario's recordHandle of 0x1234 must reach RecordControl in each round, in place of
    // the 0x0029 seen when no handle is set.
    EXPECT_EQ(P.BoardRecord().RecordControlCalls().back().Handle, 0x1234);
  }
  // The totals cover both rounds: one GetRecord each time, and three setup items each time, so
  // six.
  EXPECT_EQ(P.BoardRecord().GetRecordCalls().size(), 2u);
  EXPECT_EQ(P.SetupItem().Calls().size(), 6u);
}

// The trigger is installed before Start, and the test expects no setup-item or record calls to
// follow, neither then nor once the driver has started.
TEST(TriggerCallbacks, ATriggerInstalledBeforeTheDriverStartsDoesNothing) {
  auto B = dxetest::Boot("{}");
  DxePhase &P = B->Phase();
  ASSERT_EQ(P.InstallTrigger(), EFI_SUCCESS);
  ASSERT_EQ(P.Start(dxetest::ImagePath()), EFI_SUCCESS);
  EXPECT_TRUE(P.SetupItem().Calls().empty());
  EXPECT_TRUE(P.BoardRecord().GetRecordCalls().empty());
}

TEST(TriggerCallbacks, ReadyToBootRunsItsNotificationOnce) {
  auto B = dxetest::Boot("{}");
  DxePhase &P = B->Phase();
  ASSERT_EQ(P.Start(dxetest::ImagePath()), EFI_SUCCESS);
  // The event handle is read from the image's mReadyToBootEvent variable; its address identifies
  // the notification in the trace.
  EFI_EVENT ReadyToBoot = *static_cast<EFI_EVENT *>(P.Image()->Symbol("mReadyToBootEvent"));
  ASSERT_NE(ReadyToBoot, nullptr);
  // Signalled twice, yet only one notify callback at that event's address may appear, and the
  // event must be gone from the firmware's table afterwards.
  P.SignalReadyToBoot();
  P.SignalReadyToBoot();
  size_t Runs = 0;
  for (const auto &E : B->GetMachine().GetTrace().Events()) {
    if (E.Kind == EventKind::Callback && E.What == "notify" && E.Address == reinterpret_cast<uint64_t>(ReadyToBoot)) Runs++;
  }
  EXPECT_EQ(Runs, 1u);
  EXPECT_EQ(B->GetFirmware().Events().Find(ReadyToBoot), nullptr) << "the event closed itself";
}

// One row: a scenario that removes an interface or fails a call, with the call counts and whether
// a PCD read is expected.
struct MissingCase {
  const char *Name;
  const char *Scenario;
  size_t ItemCalls;
  size_t GetRecordCalls;
  size_t RecordControlCalls;
  bool PcdRead;
};

TEST(TriggerCallbacks, MissingInterfacesOrAFailedGetRecordEndTheCallbacksQuietly) {
  const MissingCase Cases[] = {
      {"no setup-item or board-record protocol",
       R"({"services": {"setupItemProtocol": false, "boardRecordProtocol": false}})", 0, 0, 0, false},
      {"no setup-item protocol", R"({"services": {"setupItemProtocol": false}})", 0, 1, 1, true},
      {"GetRecord fails", R"({"faults": [{"service": "GetRecord", "status": "EFI_NOT_FOUND"}]})", 3, 1, 0, true},
      {"no PCD protocol", R"({"services": {"pcdProtocol": false}})", 0, 0, 0, false},
  };
  for (const MissingCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = dxetest::Boot(C.Scenario);
    DxePhase &P = B->Phase();
    ASSERT_EQ(P.Start(dxetest::ImagePath()), EFI_SUCCESS);
    const Trace &T = B->GetMachine().GetTrace();
    const size_t Mark = T.Events().size();
    // The FreePool count covers the whole trace, so the difference after installing counts only
    // this installation's frees; each row expects one free per RecordControl call.
    const size_t FreesBefore = dxetest::ServiceCalls(T, "FreePool").size();
    ASSERT_EQ(P.InstallTrigger(), EFI_SUCCESS);
    EXPECT_EQ(P.SetupItem().Calls().size(), C.ItemCalls);
    EXPECT_EQ(P.BoardRecord().GetRecordCalls().size(), C.GetRecordCalls);
    EXPECT_EQ(P.BoardRecord().RecordControlCalls().size(), C.RecordControlCalls);
    EXPECT_EQ(dxetest::ServiceCalls(T, "FreePool").size() - FreesBefore, C.RecordControlCalls);
    // A PCD read is any PcdGet8 or PcdGet32 call from PlatformDxe after Mark.
    const bool PcdRead = !dxetest::ServiceCalls(T, "PcdGet8", "PlatformDxe", Mark).empty() ||
                         !dxetest::ServiceCalls(T, "PcdGet32", "PlatformDxe", Mark).empty();
    EXPECT_EQ(PcdRead, C.PcdRead);
    // Even when an interface is missing or GetRecord fails, nothing after Mark may be logged as an
    // error.
    for (size_t I = Mark; I < T.Events().size(); I++) EXPECT_NE(T.Events()[I].Kind, EventKind::Error) << T.Events()[I].Text;
  }
}

}  // namespace
