/*
 * Runs the PEI phase of a boot. The constructor builds the PEI face, an SMBus bus on the
 * firmware's trace and the channel-setup fixture. Run brackets its work with pei-begin and pei-end
 * Phase events; between them it installs the firmware's PPIs the scenario's services allow, then
 * the PPIs planned "before", then PlatformPei's entry, then the PPIs planned "after".
 */
#include "Pei/PeiPhase.h"

#include "Pei/PcdPpi.h"
#include "Pei/ReadOnlyVariablePpi.h"
#include "Pei/Smbus2Ppi.h"

namespace emu {

PeiPhase::PeiPhase(Firmware &F, const Scenario &S)
    : mFirmware(F), mSequence(S.Sequence), mInterfaces(S.Services), mSmbus(F.GetTrace()), mServices(F), mChannelSetup(F) {}

void PeiPhase::InstallSmbus2() {
  mServices.Install(gEfiPeiSmbus2PpiGuid, BuildSmbus2Ppi(mFirmware, mSmbus), "smbus");
}

void PeiPhase::InstallChannelSetup() {
  mServices.Install(gChannelSetupPpiGuid, mChannelSetup.Ppi(), "channel-setup");
}

// SMBus2 is checked before ChannelSetupPpi, so when both have the same timing SMBus2 is installed
// first; a timing matching neither call installs nothing.
void PeiPhase::InstallPlanned(Timing When) {
  if (mSequence.Smbus2Ppi == When) {
    InstallSmbus2();
  }
  if (mSequence.ChannelSetupPpi == When) {
    InstallChannelSetup();
  }
}

EFI_STATUS PeiPhase::Run(const std::string &ImagePath) {
  Trace &T = mFirmware.GetTrace();
  T.Add({.Kind = EventKind::Phase, .Who = "pei", .What = "pei-begin", .Text = "PEI phase begins"});
  if (mInterfaces.PcdPpi) {
    mServices.Install(gPcdPpiGuid, BuildPcdPpi(mFirmware), "firmware");
  }
  if (mInterfaces.ReadOnlyVariablePpi) {
    mServices.Install(gEfiPeiReadOnlyVariable2PpiGuid, BuildReadOnlyVariablePpi(mFirmware), "firmware");
  }
  InstallPlanned(Timing::Before);
  // Stays EFI_NOT_STARTED when PlatformPei is not dispatched or the path is empty; the "after"
  // PPIs are installed either way.
  EFI_STATUS Status = EFI_NOT_STARTED;
  if (mSequence.Dispatches("PlatformPei") && !ImagePath.empty()) {
    mImage = &mFirmware.Images().Load(ImagePath, "PlatformPei");
    Status = mServices.CallEntry(*mImage, PlatformPeiEntrySymbol);
  }
  InstallPlanned(Timing::After);
  T.Add({.Kind = EventKind::Phase, .Who = "pei", .What = "pei-end", .Text = "PEI phase ends"});
  return Status;
}

}  // namespace emu
