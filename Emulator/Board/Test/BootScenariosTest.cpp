// Every bundled scenario booted on the board with the real module images, checked for the facts
// that matter: how the boot ended, the module statuses, the PCDs, the MAC lists, the order of the
// calls, the S3 hand-off, the SMIs, the post codes and the decoded debug text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "Board/Board.h"
#include "Scenario/ScenarioParser.h"
#include "Firmware/Text.h"
#include "Test/BootCache.h"

namespace emu {
namespace {

using Strings = std::vector<std::string>;

TEST(BootScenarios, EveryBundledScenarioEndsAsItsDescriptionSays) {
  struct Row {
    BootOutcome Outcome;
    EFI_STATUS Dxe;
    EFI_STATUS Smm;
  };
  const EFI_STATUS Ok = EFI_SUCCESS;
  const std::map<std::string, Row> Expected = {
      {"default", {BootOutcome::Completed, Ok, Ok}},
      {"board-variant-1", {BootOutcome::Completed, Ok, Ok}},
      {"board-variant-other", {BootOutcome::Completed, Ok, Ok}},
      {"debug-output", {BootOutcome::Completed, Ok, Ok}},
      {"debugger-buffered", {BootOutcome::Completed, Ok, Ok}},
      {"debugger-direct", {BootOutcome::Completed, Ok, Ok}},
      {"halt", {BootOutcome::Halted, EFI_NOT_STARTED, EFI_NOT_STARTED}},
      {"halt-bypassed", {BootOutcome::Completed, Ok, Ok}},
      {"heap-buffers", {BootOutcome::Completed, Ok, Ok}},
      {"nic-kinds", {BootOutcome::Completed, Ok, Ok}},
      {"no-nics", {BootOutcome::Completed, Ok, Ok}},
      {"no-setup", {BootOutcome::ModuleFailed, EFI_NOT_FOUND, Ok}},
      {"repeated-events", {BootOutcome::Completed, Ok, Ok}},
      {"smbus-read-fails", {BootOutcome::Completed, Ok, Ok}},
      {"smbus-switch-fails", {BootOutcome::Completed, Ok, Ok}},
      {"smis", {BootOutcome::Completed, Ok, Ok}},
      {"smm-first", {BootOutcome::Completed, Ok, Ok}},
      {"vpd-nic", {BootOutcome::Completed, Ok, Ok}},
  };
  for (const auto &Entry : std::filesystem::directory_iterator(BOARD_SCENARIO_DIR)) {
    if (Entry.path().extension() != ".json") continue;
    const std::string Name = Entry.path().stem().string();
    SCOPED_TRACE(Name);
    const BootResult &R = BootCache::Get(Name);
    // A scenario added without a row here still has to boot; its outcome is its own business.
    if (Expected.count(Name) == 0) continue;
    const Row &Want = Expected.at(Name);
    EXPECT_EQ(R.Outcome, Want.Outcome);
    EXPECT_EQ(R.StatusOf("PlatformPei"), EFI_SUCCESS);
    EXPECT_EQ(R.StatusOf("PlatformDxe"), Want.Dxe);
    EXPECT_EQ(R.StatusOf("PlatformSmm"), Want.Smm);
    EXPECT_EQ(R.Halt.has_value(), Want.Outcome == BootOutcome::Halted);
  }
}

// Board identification travels from SMBus over the PCDs into the trigger callbacks.
TEST(BootScenarios, BoardIdentificationDrivesTheTriggerCallbacks) {
  struct Row {
    std::string Scenario;
    uint64_t Pcd413, Pcd414, Pcd495;
    std::vector<uint64_t> Items;  // ItemControl item numbers, in call order
    size_t Records;               // RecordControl calls
  };
  const std::vector<Row> Rows = {
      {"default", 3, 0, 0, {1920, 1922, 1924}, 1},
      {"board-variant-1", 15, 9, 0xFFFF0000, {1922, 1924, 2154}, 0},
      {"board-variant-other", 14, 5, 0, {}, 0},
      // The read of 0x3B fails: 413 keeps the scenario's 7, 414 is still read.
      {"smbus-read-fails", 7, 0, 0, {1920, 1922, 1924}, 1},
      // The switch refuses the channel: both keep the scenario's values.
      {"smbus-switch-fails", 15, 1, 0, {1922, 1924, 2154}, 0},
      {"repeated-events", 3, 0, 0, {1920, 1922, 1924, 1920, 1922, 1924}, 2},
  };
  for (const Row &Want : Rows) {
    SCOPED_TRACE(Want.Scenario);
    const BootResult &R = BootCache::Get(Want.Scenario);
    EXPECT_EQ(R.Pcd(413), Want.Pcd413);
    EXPECT_EQ(R.Pcd(414), Want.Pcd414);
    EXPECT_EQ(R.Pcd(494), 12u);
    EXPECT_EQ(R.Pcd(495), Want.Pcd495);
    std::vector<uint64_t> Items;
    for (const ItemControlCall &C : R.ItemControls) {
      Items.push_back(C.Item);
      EXPECT_EQ(C.Name, "Setup");
      EXPECT_EQ(C.Tpl, uint64_t(TPL_CALLBACK));
    }
    EXPECT_EQ(Items, Want.Items);
    ASSERT_EQ(R.RecordControls.size(), Want.Records);
    for (const RecordControlCall &C : R.RecordControls) {
      EXPECT_EQ(C.Handle, 0x29);
      EXPECT_EQ(C.Tpl, uint64_t(TPL_NOTIFY));
    }
  }
}

TEST(BootScenarios, TheConsumerGetsTheMacListsOfEachNicKind) {
  struct Row {
    std::string Scenario;
    uint8_t Count1, Count2;
    std::string Mac1, Mac2;
  };
  const std::vector<Row> Rows = {
      {"default", 1, 1, "02:00:00:00:01:01", "02:00:00:00:02:01"},
      {"nic-kinds", 1, 1, "02:AA:BB:CC:DD:01", "02:AA:BB:CC:DD:02"},
      // PCD 453 = 2: the second NIC's MAC comes from function 1, whose VPD has V3.
      {"vpd-nic", 1, 1, "02:00:00:00:01:01", "0A:1B:2C:3D:4E:60"},
      {"no-nics", 0, 0, "", ""},
  };
  for (const Row &Want : Rows) {
    SCOPED_TRACE(Want.Scenario);
    const BootResult &R = BootCache::Get(Want.Scenario);
    ASSERT_TRUE(R.NicMacs.has_value());
    EXPECT_EQ(R.NicMacs->Status, EFI_SUCCESS);
    EXPECT_EQ(R.NicMacs->Count1(), Want.Count1);
    EXPECT_EQ(R.NicMacs->Count2(), Want.Count2);
    if (Want.Count1 != 0) {
      EXPECT_EQ(MacText(R.NicMacs->Mac1()), Want.Mac1);
    }
    if (Want.Count2 != 0) {
      EXPECT_EQ(MacText(R.NicMacs->Mac2()), Want.Mac2);
    }
  }
  // A driver whose entry failed is unloaded before any consumer comes.
  EXPECT_NE(BootCache::Get("no-setup").NicMacs->Status, EFI_SUCCESS);
}

// The facts of the default boot in the order they happened.
Strings FactOrder(const BootResult &R, const Strings &Whats) {
  Strings Out;
  for (const TraceEvent &E : R.Events) {
    if (E.Kind == EventKind::Fact && std::find(Whats.begin(), Whats.end(), E.What) != Whats.end()) Out.push_back(E.Text);
  }
  return Out;
}

TEST(BootScenarios, PeiIdentifiesTheBoardBeforeTheChannelSetUpAndDxeReadsIt) {
  const BootResult &R = BootCache::Get("default");
  const Strings Facts = FactOrder(R, {"smbus-read", "smbus-write", "pcd-set"});
  const Strings Pei = {
      "PCD 494 = 0xc (UINT8)",
      "write 0x71 command 0x00 <- 0x10 (smbus-switch-a)",
      "read 0x3b command 0x00 -> 0x03 (board-id-a)",
      "PCD 413 = 0x3 (UINT32)",
      "read 0x3e command 0x00 -> 0x00 (board-id-b)",
      "PCD 414 = 0x0 (UINT8)",
      "write 0x74 command 0x00 <- 0x00 (smbus-switch-b)",
      "write 0x71 command 0x00 <- 0x00 (smbus-switch-a)",
  };
  ASSERT_GE(Facts.size(), Pei.size());
  EXPECT_EQ(Strings(Facts.begin(), Facts.begin() + Pei.size()), Pei);

  std::vector<uint64_t> Masks;
  for (const ConfigureChannelCall &C : R.ChannelSetups) Masks.push_back(C.ChannelMask);
  EXPECT_EQ(Masks, (std::vector<uint64_t>{0x80, 0x40, 0x20, 0x08, 0x04, 0x02}));

  Strings Phases;
  for (const BootSpan &S : R.Spans) {
    if (S.Kind == BootSpan::Level::Phase) Phases.push_back(S.Name);
  }
  EXPECT_EQ(Phases, (Strings{"Board", "PEI", "DXE", "BDS"}));
  // The record callback (TPL_NOTIFY) ran to completion before the setup-item one began.
  ASSERT_FALSE(R.GetRecords.empty());
  size_t RecordAt = 0, FirstItemAt = 0;
  for (const TraceEvent &E : R.Events) {
    if (E.Kind != EventKind::Service) continue;
    if (E.What == "RecordControl" && RecordAt == 0) RecordAt = E.Sequence;
    if (E.What == "ItemControl" && FirstItemAt == 0) FirstItemAt = E.Sequence;
  }
  EXPECT_LT(RecordAt, FirstItemAt);
}

TEST(BootScenarios, TheFirst64BitModulePublishesTheHeapListAndTheS3Block) {
  struct Row {
    std::string Scenario;
    Strings Order;      // the modules as dispatched
    Strings Roles;      // heap-list role of each 64-bit module, in dispatch order
    uint8_t Locked, Closed;
    bool Sent;          // the close-table message reached SMM (once)
  };
  const std::vector<Row> Rows = {
      {"default", {"PlatformPei", "PlatformDxe", "PlatformSmm"}, {"publisher", "attached"}, 1, 1, true},
      {"smm-first", {"PlatformPei", "PlatformSmm", "PlatformDxe"}, {"publisher", "attached"}, 1, 1, true},
      // ReadyToBoot twice: the close-table callback closed its event on the first.
      {"repeated-events", {"PlatformPei", "PlatformDxe", "PlatformSmm"}, {"publisher", "attached"}, 1, 1, true},
      // The failing PlatformDxe took its events with it; the attaching SMM driver registers none.
      {"no-setup", {"PlatformPei", "PlatformDxe", "PlatformSmm"}, {"unloaded", "publisher"}, 0, 0, false},
  };
  for (const Row &Want : Rows) {
    SCOPED_TRACE(Want.Scenario);
    const BootResult &R = BootCache::Get(Want.Scenario);
    Strings Order, Roles;
    for (const ModuleRun &M : R.Modules) Order.push_back(M.Name);
    for (const HeapListState &L : R.HeapLists) Roles.push_back(L.Role);
    EXPECT_EQ(Order, Want.Order);
    EXPECT_EQ(Roles, Want.Roles);
    ASSERT_TRUE(R.S3.BlockReadable);
    EXPECT_EQ(R.S3.BootScriptLocked, Want.Locked);
    EXPECT_EQ(R.S3.TableClosed, Want.Closed);
    EXPECT_EQ(R.S3.TableFreed, Want.Sent);
    ASSERT_EQ(R.S3.Messages.size(), Want.Sent ? 1u : 0u);
    if (Want.Sent) {
      EXPECT_EQ(R.S3.Messages[0], "S3 close table: block " + Hex(R.S3.Block));
    }
  }
}

TEST(BootScenarios, BothModulesSeeTheHandedOnHeapBuffersInHobOrder) {
  const BootResult &R = BootCache::Get("heap-buffers");
  ASSERT_EQ(R.HeapLists.size(), 2u);
  std::vector<uint32_t> Handles;
  for (const HeapListState::Buffer &B : R.HeapLists[0].Buffers) Handles.push_back(B.Handle);
  // The buffer that is not handed on stays behind; the debugger's control buffer comes last.
  EXPECT_EQ(Handles, (std::vector<uint32_t>{0x1234, 0x2000, 0x1234, 0xA014}));
  ASSERT_EQ(R.HeapLists[1].Buffers.size(), Handles.size());
  for (size_t I = 0; I < Handles.size(); I++) {
    EXPECT_EQ(R.HeapLists[1].Buffers[I].Data, R.HeapLists[0].Buffers[I].Data) << "the attached module shares the nodes";
  }
}

TEST(BootScenarios, APostCodeHaltsTheBoardUnlessBypassed) {
  const BootResult &Halted = BootCache::Get("halt");
  ASSERT_TRUE(Halted.Halt.has_value());
  EXPECT_EQ(Halted.Halt->Code, 0x90869u);
  EXPECT_EQ(Halted.Halt->Module, "PlatformDxe");
  EXPECT_EQ(Halted.Halt->Step, "PlatformDxe image");
  EXPECT_TRUE(Halted.Module("PlatformDxe")->Halted);
  EXPECT_EQ(Halted.Module("PlatformSmm"), nullptr) << "nothing after the halt is dispatched";
  EXPECT_FALSE(Halted.NicMacs.has_value());
  EXPECT_EQ(Halted.Events.back().Kind, EventKind::Halt);
  EXPECT_EQ(Halted.PhaseOf(Halted.Events.size() - 1), "DXE");

  const BootResult &Bypassed = BootCache::Get("halt-bypassed");
  EXPECT_FALSE(Bypassed.Halt.has_value());
  ASSERT_EQ(Bypassed.PostCodes.size(), 2u);
  EXPECT_EQ(Bypassed.PostCodes[0].Description, "0x00090869 (S3 hand-off, place 0x0869)");
  EXPECT_EQ(Bypassed.PostCodes[0].Module, "PlatformDxe");
  EXPECT_EQ(Bypassed.PostCodes[1].Module, "PlatformSmm");
  EXPECT_EQ(Bypassed.S3.Messages.size(), 1u) << "the boot goes on to the hand-off";
}

TEST(BootScenarios, DebugTextReachesEachChannelItIsSentTo) {
  const Strings Messages = {"QorS3LibPrivateData allocation\r\n", "QorS3SaveCloseTableCallBack\r\n"};
  const std::string Both = Messages[0] + Messages[1];
  struct Row {
    std::string Scenario;
    Strings Redirect;
    std::string Uart;
    Strings HandedOver;
    std::string Held;  // text left in the debugger's control buffer
  };
  const std::vector<Row> Rows = {
      {"default", {}, "", {}, ""},
      // The configurable UART doubles every CR before LF; the FIFO transport sends the text as is.
      {"debug-output", Messages,
       "QorS3LibPrivateData allocation\r\r\nQorS3LibPrivateData allocation\r\n"
       "QorS3SaveCloseTableCallBack\r\r\nQorS3SaveCloseTableCallBack\r\n",
       {}, ""},
      {"debugger-direct", Messages, "", Messages, ""},
      {"debugger-buffered", Messages, "", {}, Both},
  };
  for (const Row &Want : Rows) {
    SCOPED_TRACE(Want.Scenario);
    const DebugOutput &D = BootCache::Get(Want.Scenario).Debug;
    EXPECT_EQ(D.RedirectMessages, Want.Redirect);
    ASSERT_EQ(D.Uarts.size(), 1u);
    if (!Want.Uart.empty() || Want.Redirect.empty()) {
      EXPECT_EQ(D.Uarts[0].Text, Want.Uart);
    }
    Strings HandedOver;
    for (const DebugOutput::HandOver &H : D.HandOvers) {
      EXPECT_TRUE(H.Caught);
      HandedOver.push_back(H.Text);
    }
    EXPECT_EQ(HandedOver, Want.HandedOver);
    EXPECT_EQ(D.ControlBufferText, Want.Held);
  }
  // Buffered text is announced by its first two bytes on port 0xFFED, once per message.
  EXPECT_EQ(BootCache::Get("debugger-buffered").Debug.Announcements, (std::vector<uint16_t>{0x6F51, 0x6F51}));
}

// Debug output on with the debug-port transport built in, and no debugger on the board: the
// transport arms the I/O breakpoint, and each hand-over OUT then traps with nobody to take it.
TEST(BootScenarios, AnArmedDebugPortWithoutADebuggerIsADebugExceptionNamingTheModule) {
  const Scenario S = ParseScenario(R"({"debug": {"debugOutputEnable": 1}})", "no-debugger.json");
  const BootResult R = BootBoard(S, BoardImages::InDirectory(BOARD_IMAGE_DIR));
  std::map<std::string, size_t> Exceptions;
  for (const TraceEvent &E : R.Events) {
    if (E.Kind == EventKind::Error && E.What == "debug-exception") {
      Exceptions[E.Who]++;
      EXPECT_EQ(E.Text, "debug exception in " + E.Who +
                            ": I/O breakpoint 2 hit by a 32-bit OUT to port 0x99CC, and no debugger catches it");
    }
  }
  // One per message: the S3 block's allocation and the table's close, both PlatformDxe's.
  EXPECT_EQ(Exceptions, (std::map<std::string, size_t>{{"PlatformDxe", 2}}));
  EXPECT_EQ(R.Outcome, BootOutcome::Completed);
}

TEST(BootScenarios, RaisedSmisReachTheRegisteredHandler) {
  const BootResult &R = BootCache::Get("smis");
  Strings Registered;
  for (const SmiHandlerRecord &H : R.SmiHandlers) {
    Registered.push_back(H.Event);
    EXPECT_EQ(H.Caller, "PlatformSmm");
    EXPECT_EQ(H.Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Registered, (Strings{"S5 entry", "power button entry"}));
  ASSERT_EQ(R.Smis.size(), 2u);
  EXPECT_EQ(R.Smis[0].Smi, "S5 entry");
  EXPECT_EQ(R.Smis[1].Smi, "power button");
  for (const SmiRecord &S : R.Smis) {
    EXPECT_TRUE(S.Called);
    EXPECT_EQ(S.Status, EFI_SUCCESS);
    EXPECT_EQ(S.Handler, R.SmiHandlers[0].Handler) << "one handler serves both";
  }
  EXPECT_TRUE(BootCache::Get("default").Smis.empty());
}

TEST(BootScenarios, ABoardThatCannotBeBuiltIsReportedWithItsPlace) {
  struct Row {
    std::string Text;
    std::string Images;
    std::string Message;  // part of the error
  };
  const std::vector<Row> Rows = {
      // The second NIC's registers over the first one's.
      {R"({"devices": [{"id": "nic2", "bar0": "0xF0000000"}]})", BOARD_IMAGE_DIR, "devices[0] (nic2).bar0"},
      {"{}", "/nonexistent", "/nonexistent/PlatformPei.so"},
  };
  for (const Row &C : Rows) {
    SCOPED_TRACE(C.Text);
    const Scenario S = ParseScenario(C.Text, "case.json");
    try {
      BootBoard(S, BoardImages::InDirectory(C.Images));
      ADD_FAILURE() << "booted";
    } catch (const BoardError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

}  // namespace
}  // namespace emu
