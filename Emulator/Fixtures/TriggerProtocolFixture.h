// A stand-in for the module that installs the trigger protocol: each Install puts a new instance
// (an opaque 16-byte interface nobody reads) on a new handle through the boot services, so every
// notification registered for the protocol runs before Install returns.
#pragma once
#include <vector>

#include "Base.h"

namespace emu {

class Firmware;

class TriggerProtocolFixture {
 public:
  explicit TriggerProtocolFixture(Firmware &F) : mFirmware(F) {}

  EFI_STATUS Install();
  const std::vector<EFI_HANDLE> &Handles() const { return mHandles; }

 private:
  Firmware &mFirmware;
  std::vector<EFI_HANDLE> mHandles;
};

}  // namespace emu
