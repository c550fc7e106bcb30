#include "Pei/PeiPhase.h"

#include "Pei/PcdPpi.h"
#include "Pei/ReadOnlyVariablePpi.h"
#include "Pei/Smbus2Ppi.h"

namespace emu {

PeiPhase::PeiPhase(Firmware &F, PeiPlan Plan)
    : mFirmware(F), mPlan(Plan), mSmbus(F.GetTrace()), mServices(F), mChannelSetup(F) {}

void PeiPhase::InstallSmbus2() {
  mServices.Install(gEfiPeiSmbus2PpiGuid, BuildSmbus2Ppi(mFirmware, mSmbus), "smbus");
}

void PeiPhase::InstallChannelSetup() {
  mServices.Install(gChannelSetupPpiGuid, mChannelSetup.Ppi(), "channel-setup");
}

void PeiPhase::InstallPlanned(PeiTiming When) {
  if (mPlan.Smbus2Ppi == When) {
    InstallSmbus2();
  }
  if (mPlan.ChannelSetupPpi == When) {
    InstallChannelSetup();
  }
}

EFI_STATUS PeiPhase::Run(const std::string &ImagePath) {
  Trace &T = mFirmware.GetTrace();
  T.Add({.Kind = EventKind::Phase, .Who = "pei", .What = "pei-begin", .Text = "PEI phase begins"});
  if (mPlan.PcdPpi) {
    mServices.Install(gPcdPpiGuid, BuildPcdPpi(mFirmware), "firmware");
  }
  if (mPlan.ReadOnlyVariablePpi) {
    mServices.Install(gEfiPeiReadOnlyVariable2PpiGuid, BuildReadOnlyVariablePpi(mFirmware), "firmware");
  }
  InstallPlanned(PeiTiming::Before);
  EFI_STATUS Status = EFI_NOT_STARTED;
  if (mPlan.RunPlatformPei) {
    mImage = &mFirmware.Images().Load(ImagePath, "PlatformPei");
    Status = mServices.CallEntry(*mImage, PlatformPeiEntrySymbol);
  }
  InstallPlanned(PeiTiming::After);
  T.Add({.Kind = EventKind::Phase, .Who = "pei", .What = "pei-end", .Text = "PEI phase ends"});
  return Status;
}

}  // namespace emu
