// The DXE phase of a boot around PlatformDxe: the outside interfaces it uses (PCD_PROTOCOL, the
// setup-item and board-record stand-ins), the trigger protocol stand-in, ReadyToBoot, and a
// consumer of BOARD_SERVICES_PROTOCOL.
//
// Order of a run: the outside interfaces the scenario has, the trigger installations it orders
// before the driver, PlatformDxe's image entry (a failing driver is unloaded, as the DXE dispatcher
// does), the trigger installations after it, the ReadyToBoot signals, then one
// GetOnboardNicMacAddresses call.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dxe/NicMacLists.h"
#include "Firmware/Firmware.h"
#include "Fixtures/BoardRecordFixture.h"
#include "Fixtures/SetupItemFixture.h"
#include "Fixtures/TriggerProtocolFixture.h"
#include "Scenario/Scenario.h"

namespace emu {

class DxePhase {
 public:
  // Installs the outside interfaces the scenario's services section has; keeps its sequence.
  DxePhase(Firmware &F, const Scenario &S);
  ~DxePhase();

  TriggerProtocolFixture &Trigger() { return mTrigger; }
  SetupItemFixture &SetupItem() { return mSetupItem; }
  BoardRecordFixture &BoardRecord() { return mBoardRecord; }

  // Runs the scenario's sequence with the PlatformDxe image at ImagePath. Returns the image's
  // status, or EFI_NOT_STARTED when the scenario leaves PlatformDxe out. Throws ImageError when the image
  // cannot be loaded.
  EFI_STATUS Run(const std::string &ImagePath);
  // The NIC lists of the run's GetOnboardNicMacAddresses call, when it made one.
  const std::optional<NicMacLists> &RunNicMacs() const { return mRunNicMacs; }

  // The steps of a run, one at a time (for tests that interleave).
  // Loads PlatformDxe and calls its image entry; unloads the image when the entry fails (unless
  // told not to, for a look at what the failed driver left behind).
  EFI_STATUS Start(const std::string &ImagePath, bool UnloadOnFailure = true);
  EFI_STATUS InstallTrigger() { return mTrigger.Install(); }
  void SignalReadyToBoot();
  // A consumer locates BOARD_SERVICES_PROTOCOL and calls member 4 with two 16-byte buffers in
  // firmware memory filled with Fill. Status EFI_NOT_FOUND when the protocol is not installed.
  NicMacLists GetNicMacAddresses(uint8_t Fill = 0xEE);

  // The loaded PlatformDxe (also after it was unloaded), or nullptr.
  HostImage *Image() const { return mImage; }

 private:
  Firmware &mFirmware;
  SequenceSpec mSequence;
  TriggerProtocolFixture mTrigger;
  SetupItemFixture mSetupItem;
  BoardRecordFixture mBoardRecord;
  HostImage *mImage = nullptr;
  std::optional<NicMacLists> mRunNicMacs;
};

// The name of PlatformDxe's image entry point.
inline constexpr const char *PlatformDxeEntrySymbol = "PlatformDxeEntryPoint";

}  // namespace emu
