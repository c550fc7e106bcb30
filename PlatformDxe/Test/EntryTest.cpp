// The driver's entry: its status is the Setup read's, what it publishes, and what a failing entry
// takes back before the firmware unloads it.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardServicesProtocol.h"
#include "DxeTestBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"
#include "Guids.h"

namespace {

using namespace emu;

// The number of PlatformDxe's AllocatePool call that asks for the Setup buffer on the typical
// board (the library constructors allocate before the driver's entry runs).
uint64_t SetupAllocationCall() {
  auto B = dxetest::Boot("{}");
  B->Phase().Start(dxetest::ImagePath());
  const auto Calls = dxetest::ServiceCalls(B->GetMachine().GetTrace(), "AllocatePool");
  for (size_t I = 0; I < Calls.size(); I++) {
    // Ordinals are 1-based; the trace text of the Setup request ends with its 1351-byte size,
    // SETUP_VARIABLE_SIZE.
    if (Calls[I]->Text.find(", 1351)") != std::string::npos) return I + 1;
  }
  ADD_FAILURE() << "no 1351-byte allocation";
  return 0;
}

// Compares every byte of the GUID with the board services GUID.
bool IsBoardServices(const EFI_GUID &G) { return std::memcmp(&G, &gBoardServicesProtocolGuid, sizeof G) == 0; }

bool PointsInto(const HostImage &Image, const void *Address) { return Image.Contains(Address); }

// One entry outcome: the scenario, whether the Setup pool request is made to fail, and the status
// Start must return.
struct EntryCase {
  const char *Name;
  const char *Scenario;
  bool FailSetupAllocation;
  EFI_STATUS Expected;
};

TEST(PlatformDxeEntry, StatusIsTheSetupReadsAndAFailingEntryWithdrawsWhatPointsIntoTheImage) {
  // The Setup variable decides the status: an absent one gives EFI_NOT_FOUND, and 1352 bytes do
  // not fit the 1351-byte DataSize, so GetVariable's EFI_BUFFER_TOO_SMALL is returned.
  const EntryCase Cases[] = {
      {"Setup of 1351 bytes", R"({"variables": [{"name": "Setup", "data": {"bytes": {"0": 90, "1350": 165}}}]})", false,
       EFI_SUCCESS},
      {"no Setup", R"({"variables": [{"name": "Setup", "absent": true}]})", false, EFI_NOT_FOUND},
      {"Setup of 1352 bytes", R"({"variables": [{"name": "Setup", "data": {"size": 1352}}]})", false,
       EFI_BUFFER_TOO_SMALL},
      {"no pool for the Setup copy", "{}", true, EFI_OUT_OF_RESOURCES},
  };
  // Counted once on a fresh default board; only the "{}" case injects a fault, so the ordinal fits
  // its board.
  const uint64_t AllocationCall = SetupAllocationCall();
  for (const EntryCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = dxetest::Boot(C.Scenario);
    Firmware &F = B->GetFirmware();
    // Only the Setup request, found by its ordinal among PlatformDxe's AllocatePool calls, returns
    // EFI_OUT_OF_RESOURCES, and the entry must pass that status back.
    if (C.FailSetupAllocation) F.Services().AddFault({"AllocatePool", AllocationCall, EFI_OUT_OF_RESOURCES, "PlatformDxe"});

    ASSERT_EQ(B->Phase().Start(dxetest::ImagePath(), false), C.Expected);
    HostImage &Image = *B->Phase().Image();
    // The value mSetupData holds after the entry: the pool copy, or NULL once a failed entry freed
    // it.
    void *SetupData = *static_cast<void **>(Image.Symbol("mSetupData"));
    bool ServicesInstalled = false;
    for (const auto &I : F.Protocols().Interfaces()) {
      if (IsBoardServices(I.Protocol)) {
        ServicesInstalled = true;
        // The installed interface must be the image's own constant mBoardServices table.
        EXPECT_TRUE(PointsInto(Image, I.Pointer));
      }
    }
    // Live events whose notify function lies in the image: ReadyToBoot and the two trigger events,
    // until WithdrawPublished closes them.
    size_t NotificationsIntoImage = 0;
    for (const auto *E : F.Events().Live()) {
      if (PointsInto(Image, reinterpret_cast<const void *>(E->Notify))) NotificationsIntoImage++;
    }
    // Live 1351-byte blocks owned by PlatformDxe are the Setup copies still held.
    size_t SetupBuffers = 0;
    for (const auto &Block : F.BootPool().Live()) {
      if (Block.Owner == "PlatformDxe" && Block.Size == 1351) SetupBuffers++;
    }

    if (C.Expected == EFI_SUCCESS) {
      ASSERT_NE(SetupData, nullptr);
      // Both end bytes arrive, so all 1351 bytes were read into the copy.
      EXPECT_EQ(static_cast<uint8_t *>(SetupData)[0], 90);
      EXPECT_EQ(static_cast<uint8_t *>(SetupData)[1350], 165);
      EXPECT_TRUE(ServicesInstalled);
      EXPECT_GE(NotificationsIntoImage, 3u);  // ReadyToBoot and the two trigger notifications
      EXPECT_EQ(SetupBuffers, 1u);
      continue;
    }
    EXPECT_EQ(SetupData, nullptr);
    EXPECT_FALSE(ServicesInstalled);
    EXPECT_EQ(NotificationsIntoImage, 0u);
    EXPECT_EQ(SetupBuffers, 0u) << "the Setup copy of a failed read is freed";
    // The firmware unloads the failed driver; later triggers and ReadyToBoot find nothing of it.
    const size_t Mark = B->GetMachine().GetTrace().Events().size();
    F.Images().Unload(Image);
    B->Phase().InstallTrigger();
    B->Phase().SignalReadyToBoot();
    // EFI_NOT_FOUND here shows the board services are no longer installed.
    EXPECT_EQ(B->Phase().GetNicMacAddresses().Status, EFI_NOT_FOUND);
    const auto &Events = B->GetMachine().GetTrace().Events();
    // Any error event from the trigger, ReadyToBoot or the consumer call after the unload fails
    // the case.
    for (size_t I = Mark; I < Events.size(); I++) {
      EXPECT_NE(Events[I].Kind, EventKind::Error) << Events[I].Text;
    }
  }
}

TEST(PlatformDxeEntry, BoardServicesGiveTheirFixedAnswers) {
  auto B = dxetest::Boot("{}");
  ASSERT_EQ(B->Phase().Start(dxetest::ImagePath()), EFI_SUCCESS);
  Firmware &F = B->GetFirmware();
  BOARD_SERVICES_PROTOCOL *Services = nullptr;
  for (const auto &I : F.Protocols().Interfaces()) {
    if (IsBoardServices(I.Protocol)) Services = static_cast<BOARD_SERVICES_PROTOCOL *>(I.Pointer);
  }
  ASSERT_NE(Services, nullptr);
  EXPECT_EQ(Services->Reserved3, nullptr);
  ASSERT_NE(Services->GetOnboardNicMacAddresses, nullptr);
  BOOLEAN Flags[3] = {};
  // Values start at 1, so a 0 read back was returned by the call.
  UINT64 Values[3] = {1, 1, 1};
  F.Run([&] {
    Flags[0] = Services->QueryFlag0();
    Flags[1] = Services->QueryFlag2();
    Flags[2] = Services->QueryFlag5();
    Values[0] = Services->QueryValue1();
    Values[1] = Services->QueryValue6();
    Values[2] = Services->QueryValue7();
  });
  EXPECT_EQ(Flags[0], FALSE);
  EXPECT_EQ(Flags[1], FALSE);
  EXPECT_EQ(Flags[2], TRUE);
  EXPECT_EQ(Values[0], 0u);
  EXPECT_EQ(Values[1], 0u);
  EXPECT_EQ(Values[2], 0u);
}

}  // namespace
