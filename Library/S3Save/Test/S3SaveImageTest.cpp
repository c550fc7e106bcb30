// The S3 hand-off inside the real PlatformDxe image, on the emulated board: the block's life
// from creation through lock and close, a second module attaching, and the halts the image meets
// on a bad table or a missing communication path (shipped behaviour: no halt bypass).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Firmware/Text.h"
#include "S3/S3DxeBoot.h"
#include "S3Save.h"
#include "Scenario/Scenario.h"

namespace {

using emu::S3DxeBoot;
using emu::Scenario;

// Copies the block that PCD_QOR_S3_PRIVATE_DATA points at into a local struct, so each caller
// reads a snapshot. When the PCD value names no boot-pool block, for example while it is still 0,
// every field reads 0.
QOR_S3_LIB_PRIVATE_DATA Block(S3DxeBoot &Boot) {
  QOR_S3_LIB_PRIVATE_DATA B{};
  if (const auto *Live = Boot.BootPoolBlock(Boot.Pcd(PCD_QOR_S3_PRIVATE_DATA))) {
    std::memcpy(&B, reinterpret_cast<const void *>(Live->Address), sizeof(B));
  }
  return B;
}

// Reads the module global Name of image instance Instance. It returns null both when the global is
// not found and when the stored handle is null, so a closed-and-cleared event and one never
// created look the same.
EFI_EVENT Event(S3DxeBoot &Boot, unsigned Instance, const char *Name) {
  EFI_EVENT *Stored = Boot.Global<EFI_EVENT>(Instance, Name);
  return Stored == nullptr ? nullptr : *Stored;
}

TEST(S3SaveImage, TheFirstModuleCreatesAndPublishesTheBlockAndASecondOneAttaches) {
  // Start(2) runs two instances of the image. Instance 0 finds PCD 515 at 0 and creates the block,
  // and instance 1 finds it set.
  S3DxeBoot Boot(emu::TypicalBoard(), PLATFORM_DXE_IMAGE);
  Boot.Start(2);
  // Statuses holds one entry per instance that returned, in load order.
  ASSERT_EQ(Boot.Statuses(), (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS}));
  const uint64_t Published = Boot.Pcd(PCD_QOR_S3_PRIVATE_DATA);
  ASSERT_NE(Published, 0u);
  // Both instances keep the same published address in their own mQorS3LibPrivateData.
  EXPECT_EQ(reinterpret_cast<uint64_t>(*Boot.Global<QOR_S3_LIB_PRIVATE_DATA *>(0, "mQorS3LibPrivateData")), Published);
  EXPECT_EQ(reinterpret_cast<uint64_t>(*Boot.Global<QOR_S3_LIB_PRIVATE_DATA *>(1, "mQorS3LibPrivateData")), Published);
  EXPECT_NE(Event(Boot, 0, "mQorS3CloseTableEvent"), nullptr);
  EXPECT_EQ(Event(Boot, 1, "mQorS3BootScriptLockEvent"), nullptr);
  EXPECT_EQ(Event(Boot, 1, "mQorS3CloseTableEvent"), nullptr);

  // The second module reads PCD 515 and goes no further: no PCD write, no block, no events (it
  // creates two fewer than the first, which owns the lock and close events).
  auto Count = [&](const std::string &Who, const std::function<bool(const emu::TraceEvent &)> &What) {
    // Counts the trace events of one image that match What; the bool adds as 0 or 1.
    size_t N = 0;
    for (const emu::TraceEvent &E : Boot.GetTrace().Events()) N += E.Who == Who && What(E);
    return N;
  };
  // Only CreateEvent and CreateEventEx service calls count as event creation.
  auto IsEventCreation = [](const emu::TraceEvent &E) {
    return E.Kind == emu::EventKind::Service && (E.What == "CreateEvent" || E.What == "CreateEventEx");
  };
  // Trace events are attributed by image name, so the two instances are told apart by
  // Image(i)->Name.
  const std::string First = Boot.Image(0)->Name, Second = Boot.Image(1)->Name;
  EXPECT_EQ(Count(First, IsEventCreation), Count(Second, IsEventCreation) + 2);
  EXPECT_EQ(Count(Second, [](const emu::TraceEvent &E) { return E.Kind == emu::EventKind::Fact && E.What == "pcd-set"; }), 0u);
  // Matches the 16-byte EfiRuntimeServicesData pool request, or any service call whose text names
  // the ready-to-lock protocol GUID.
  auto IsBlockWork = [](const emu::TraceEvent &E) {
    return E.Kind == emu::EventKind::Service && (E.Text.find("EfiRuntimeServicesData, 16)") != std::string::npos ||
                                                 E.Text.find("gEfiDxeSmmReadyToLockProtocolGuid") != std::string::npos);
  };
  EXPECT_GT(Count(First, IsBlockWork), 0u);
  EXPECT_EQ(Count(Second, IsBlockWork), 0u);
}

TEST(S3SaveImage, ReadyToLockMarksTheBlockOnceWhetherInstalledBeforeOrAfterTheModule) {
  const std::pair<emu::Timing, bool> Rows[] = {
      {emu::Timing::Before, true}, {emu::Timing::After, true}, {emu::Timing::Never, false}};
  for (const auto &[When, Locked] : Rows) {
    SCOPED_TRACE(int(When));
    Scenario S = emu::TypicalBoard();
    S.Sequence.ReadyToLock = When;
    S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    Boot.Start();
    ASSERT_FALSE(Boot.Halt());
    EXPECT_EQ(Block(Boot).BootScriptLocked, Locked ? 1 : 0);
    // Once locked, the notification has closed its event and let go of it.
    EXPECT_EQ(Event(Boot, 0, "mQorS3BootScriptLockEvent") == nullptr, Locked);
  }
}

TEST(S3SaveImage, AGoodTableIsTerminatedSentAndFreedOnceHoweverOftenReadyToBootComes) {
  // With two signals, the second ReadyToBoot must find nothing left to send or free.
  for (uint32_t Signals : {1u, 2u}) {
    SCOPED_TRACE(Signals);
    Scenario S = emu::TypicalBoard();
    S.Sequence.ReadyToBootSignals = Signals;
    S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    // Run goes on past Start to ReadyToBoot, which is where the close happens.
    Boot.Run();
    ASSERT_FALSE(Boot.Halt());
    const auto &Calls = Boot.Outside().Communication().Calls();
    // One communicate call in both rows: a repeated signal never sends the table again.
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Caller, "PlatformDxe");
    EXPECT_EQ(Calls[0].Size, QOR_S3_COMM_MESSAGE_SIZE);
    EXPECT_EQ(Calls[0].MessageLength(), 16u);
    EXPECT_EQ(Calls[0].Command(), 1u);
    EXPECT_EQ(Calls[0].PrivateData(), Boot.Pcd(PCD_QOR_S3_PRIVATE_DATA));
    EXPECT_EQ(Calls[0].Decode(), "S3 close table: block " + emu::Hex(Boot.Pcd(PCD_QOR_S3_PRIVATE_DATA)));
    // The terminator is checked in the table bytes recorded at the call, because the table is
    // freed afterwards.
    const uint64_t Terminator = S.S3Table.TerminatorOffset;
    ASSERT_GE(Calls[0].Table.size(), Terminator + 2);
    EXPECT_EQ(Calls[0].Table[Terminator], 0xFF);
    EXPECT_EQ(Calls[0].Table[Terminator + 1], 0xFF);
    EXPECT_TRUE(Boot.Outside().TableFreed());
    // The table's pool block records which image freed it, and that image must be PlatformDxe.
    EXPECT_EQ(Boot.BootPoolBlock(Boot.Outside().TableAddress())->FreedBy, "PlatformDxe");
    EXPECT_EQ(Block(Boot).TableClosed, 1);
    // Table keeps the freed table's address; the close does not clear it.
    EXPECT_EQ(Block(Boot).Table, Boot.Outside().TableAddress());
    EXPECT_EQ(Event(Boot, 0, "mQorS3CloseTableEvent"), nullptr);
    EXPECT_TRUE(Boot.PostCodes().empty());
  }
}

// Code is the halt post code the row expects. Terminated tells whether the terminator bytes were
// written before the halt: table-check failures stop before writing them, and communication
// failures stop after.
struct HaltRow {
  const char *Name;
  std::function<void(Scenario &)> Change;
  uint32_t Code;
  bool Terminated;
};

TEST(S3SaveImage, ABadTableOrAMissingCommunicationPathHaltsAtReadyToBootWithItsCode) {
  const HaltRow Rows[] = {
      {"bad signature", [](Scenario &S) { S.S3Table.Signature = {'Q', 'S', '3', 't'}; }, POST_CODE_S3_TABLE_SIGNATURE,
       false},
      {"bad end marker", [](Scenario &S) { S.S3Table.BoundaryMarker = 0; }, POST_CODE_S3_TABLE_BOUNDARY, false},
      {"PCD 516 is 0", [](Scenario &S) { S.Pcds[PCD_QOR_S3_COMM_BUFFER] = {emu::PcdType::U64, 0, false}; },
       POST_CODE_S3_NO_COMM_BUFFER, true},
      {"no SMM communication", [](Scenario &S) { S.Services.SmmCommunication = false; }, POST_CODE_S3_COMM_PROTOCOL,
       true},
  };
  for (const HaltRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    Scenario S = emu::TypicalBoard();
    R.Change(S);
    S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    Boot.Run();
    EXPECT_EQ(Boot.Halt(), R.Code);
    // After a halt nothing is sent, nothing is freed and TableClosed stays 0.
    EXPECT_TRUE(Boot.Outside().Communication().Calls().empty());
    EXPECT_FALSE(Boot.Outside().TableFreed());
    EXPECT_EQ(Block(Boot).TableClosed, 0);
    const std::vector<uint8_t> Table = Boot.Outside().TableBytes();
    // The table keeps its full scenario size, so the terminator offset is always in range.
    ASSERT_EQ(Table.size(), S.S3Table.Size);
    EXPECT_EQ(Table[S.S3Table.TerminatorOffset] == 0xFF && Table[S.S3Table.TerminatorOffset + 1] == 0xFF, R.Terminated);
  }
}

TEST(S3SaveImage, TheMmioConfigurationSpaceComesFromItsRegisterAndADisabledOneHaltsTheStart) {
  struct Row {
    uint64_t Msr;
    uint64_t Base;
    uint32_t Size;
  };
  // The second row gives bits 5:2 = 0, which is a 1 MiB window (1 << 20 = 0x100000); the base
  // drops the low 20 bits.
  const Row Rows[] = {{0xE0000021, 0xE0000000, 0x10000000}, {0x1234500001, 0x1234500000, 0x100000}};
  for (const Row &R : Rows) {
    Scenario S = emu::TypicalBoard();
    S.Cpu.Msrs[MSR_MMIO_CFG_BASE] = R.Msr;
    S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    Boot.Start();
    ASSERT_FALSE(Boot.Halt());
    EXPECT_EQ(*Boot.Global<UINT64>(0, "MmioCfgBase"), R.Base);
    EXPECT_EQ(*Boot.Global<UINT32>(0, "MmioCfgSize"), R.Size);
  }
  Scenario S = emu::TypicalBoard();
  S.Cpu.Msrs[MSR_MMIO_CFG_BASE] = 0;  // as on a processor without the register
  S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
  Boot.Start();
  EXPECT_EQ(Boot.Halt(), POST_CODE_S3_MMIO_CFG_DISABLED);
  // The halt happens in Start, so the image never returns a status.
  EXPECT_TRUE(Boot.Statuses().empty()) << "the image never returns";
}

}  // namespace
