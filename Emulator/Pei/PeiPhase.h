// The PEI phase of a boot: the PEI face with the firmware's PPIs, the board's SMBus behind the
// SMBus2 PPI, the ChannelSetupPpi stand-in, and PlatformPei started between the outside PPIs as
// the scenario orders them.
//
// Order of a run: PCD_PPI and the read-only variable PPI (when the scenario has them), then the PPIs
// planned "before" (SMBus2 first, then ChannelSetupPpi), then PlatformPei's entry, then the PPIs
// planned "after" in the same order. SMBus2 goes first because a channel set-up without SMBus has
// nothing to do; a board that wants the other order says so with ChannelSetupPpi "before".
#pragma once
#include <memory>
#include <string>

#include "Devices/Smbus/SmbusBus.h"
#include "Firmware/Firmware.h"
#include "Fixtures/ChannelSetupFixture.h"
#include "Pei/PeiServices.h"
#include "Scenario/Scenario.h"

namespace emu {

class PeiPhase {
 public:
  // Takes the scenario's sequence and services sections.
  PeiPhase(Firmware &F, const Scenario &S);

  // The board's SMBus; attach its devices before Run.
  SmbusBus &Smbus() { return mSmbus; }
  PeiServices &Services() { return mServices; }
  ChannelSetupFixture &ChannelSetup() { return mChannelSetup; }

  // Runs the phase with the PlatformPei image at ImagePath (not loaded when the scenario leaves
  // PlatformPei out or the path is empty). Returns the entry's status, or EFI_NOT_STARTED when it did not run. Throws
  // ImageError when the image cannot be loaded.
  EFI_STATUS Run(const std::string &ImagePath);
  // The loaded PlatformPei, or nullptr.
  HostImage *Image() const { return mImage; }

  // Installs the outside PPIs one at a time, as the run does (for tests that interleave).
  void InstallSmbus2();
  void InstallChannelSetup();

 private:
  void InstallPlanned(Timing When);

  Firmware &mFirmware;
  SequenceSpec mSequence;
  ServicesSpec mInterfaces;
  SmbusBus mSmbus;
  PeiServices mServices;
  ChannelSetupFixture mChannelSetup;
  HostImage *mImage = nullptr;
};

// The name PlatformPei's entry point has in its image.
inline constexpr const char *PlatformPeiEntrySymbol = "PlatformPeiEntry";

}  // namespace emu
