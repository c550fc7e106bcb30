/*
 * Every step that can run firmware code goes through Guarded, which turns a MachineStopped throw
 * into the recorded halt code; once that code is set, each later guarded step is skipped. The
 * accessors reach through mBoot to its machine and firmware, and through mSmm to the SMM face, so
 * they are valid only while those objects live. Each StartModule call appends its status to
 * mStatuses, and appends the image to mLoaded when there is one. StatusOf and Image search these
 * lists from the back, so a repeated start shadows the earlier ones.
 */
#include "Smm/SmmBoot.h"

#include "Devices/PostCodeHaltWatch.h"
#include "Dxe/DxeBoot.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"
#include "Hob/HobList.h"
#include "S3/S3Outside.h"
#include "Smm/SmmFace.h"

namespace emu {

// Members are initialized in declaration order, so mBoot exists before the body runs. Every body
// step reaches the machine or firmware through it. The sequence is copied by value, so later steps
// do not depend on the scenario outliving the boot.
SmmBoot::SmmBoot(const Scenario &S, SmmBootImages Images)
    : mBoot(DxeBoot::FromScenario(S)), mImages(std::move(Images)), mSequence(S.Sequence) {
  ApplyCpuConfig(GetMachine(), S.Cpu);
  mPostCodes = std::make_unique<PostCodePorts>(GetMachine());
  PublishHobList(GetFirmware(), S);
  mOutside = std::make_unique<S3Outside>(GetFirmware(), S);
  mSmm = std::make_unique<SmmFace>(GetFirmware(), S.Smm);
}

// The faces and ports go before the boot that holds the firmware and the machine.
SmmBoot::~SmmBoot() {
  // The resets run in the reverse of the order the constructor creates these objects.
  mSmm.reset();
  mOutside.reset();
  mPostCodes.reset();
  mBoot.reset();
}

Machine &SmmBoot::GetMachine() { return mBoot->GetMachine(); }
Firmware &SmmBoot::GetFirmware() { return mBoot->GetFirmware(); }
DxePhase &SmmBoot::Dxe() { return mBoot->Phase(); }
const Trace &SmmBoot::GetTrace() { return GetMachine().GetTrace(); }
void SmmBoot::AddFault(FaultRule Rule) { GetFirmware().Services().AddFault(std::move(Rule)); }
Pool &SmmBoot::BootPool() { return GetFirmware().BootPool(); }
Pool &SmmBoot::SmramPool() { return GetFirmware().SmramPool(); }
uint64_t SmmBoot::Pcd(uint64_t Token) { return GetFirmware().Pcds().Peek(Token); }
EFI_RUNTIME_SERVICES *SmmBoot::RuntimeServices() { return GetFirmware().RuntimeServices(); }
EFI_SMM_SYSTEM_TABLE2 *SmmBoot::Smst() { return mSmm->Smst(); }
void SmmBoot::RunOnLowStack(const std::function<void()> &Body) { GetFirmware().Run(Body); }
const std::vector<SmiRegistration> &SmmBoot::Registrations() const { return mSmm->Registrations(); }
const std::vector<SmiDispatch> &SmmBoot::Dispatches() const { return mSmm->Dispatches(); }
const std::vector<EFI_SMRAM_DESCRIPTOR> &SmmBoot::SmramRanges() const { return mSmm->SmramRanges(); }
std::string SmmBoot::SmmReport() const { return mSmm->Report(); }

template <typename Step>
void SmmBoot::Guarded(Step &&S) {
  // After a halt, each guarded step returns at once. Only MachineStopped is caught; any other
  // exception reaches the caller.
  if (mHalt) return;
  try {
    S();
  } catch (const MachineStopped &Stopped) {
    mHalt = Stopped.Code;
  }
}

void SmmBoot::Start() {
  Guarded([&] { mOutside->BeforeModules(); });
  // PlatformPei belongs to the PEI phase, which is over before these modules start.
  for (const std::string &Name : mSequence.Modules) {
    if (Name != "PlatformPei") StartModule(Name);
  }
  Guarded([&] { mOutside->AfterModules(); });
}

EFI_STATUS SmmBoot::StartModule(const std::string &Name) {
  // Every name other than "PlatformDxe" takes the PlatformSmm path.
  const std::string &Path = Name == "PlatformDxe" ? mImages.PlatformDxe : mImages.PlatformSmm;
  // An early return records no status, so StatusOf still answers EFI_NOT_STARTED.
  if (Path.empty() || mHalt) return EFI_NOT_STARTED;
  // If the step halts before assigning Status, EFI_NOT_STARTED is what gets recorded.
  EFI_STATUS Status = EFI_NOT_STARTED;
  HostImage *Loaded = nullptr;
  Guarded([&] {
    if (Name == "PlatformDxe") {
      Status = Dxe().Start(Path);
      return;
    }
    Firmware &F = GetFirmware();
    // Loaded is set before the entry runs, so an image whose entry halts is still recorded in
    // mLoaded.
    Loaded = &F.Images().Load(Path, "PlatformSmm");
    Status = F.CallEntry(*Loaded, PlatformSmmEntrySymbol);
    if (EFI_ERROR(Status)) {
      // The SMM dispatcher unloads a driver whose entry failed.
      F.GetTrace().Add({.Kind = EventKind::Phase, .Value = Status, .Who = "smm", .What = "unload",
                        .Text = "PlatformSmm failed to start: unloaded"});
      // Loaded keeps pointing at the unloaded image, so Image() still returns it.
      F.Images().Unload(*Loaded);
    }
  });
  // The DXE phase owns its image; the pointer it returns may be null, and then nothing is
  // recorded.
  if (Name == "PlatformDxe") Loaded = Dxe().Image();
  if (Loaded != nullptr) mLoaded.emplace_back(Name, Loaded);
  // Repeated starts append duplicates; StatusOf returns the most recent one.
  mStatuses.emplace_back(Name, Status);
  return Status;
}

void SmmBoot::ReadyToBoot() {
  for (uint32_t Signal = 0; Signal < mSequence.ReadyToBootSignals; Signal++) {
    // Once one signal halts, the remaining iterations do nothing.
    Guarded([&] { Dxe().SignalReadyToBoot(); });
  }
}

std::vector<SmiDispatch> SmmBoot::RaiseSmi(SmiKind Smi) {
  std::vector<SmiDispatch> Calls;
  // When the boot has halted, or the raise halts, Calls stays empty.
  Guarded([&] { Calls = mSmm->RaiseSmi(Smi); });
  return Calls;
}

void SmmBoot::RaiseSmis() {
  // Each raise's calls are dropped here; the face keeps them all in Dispatches().
  for (SmiKind Smi : mSequence.Smis) RaiseSmi(Smi);
}

EFI_STATUS SmmBoot::StatusOf(const std::string &Name) const {
  for (auto It = mStatuses.rbegin(); It != mStatuses.rend(); ++It) {
    if (It->first == Name) return It->second;
  }
  return EFI_NOT_STARTED;
}

HostImage *SmmBoot::Image(const std::string &Name) const {
  for (auto It = mLoaded.rbegin(); It != mLoaded.rend(); ++It) {
    if (It->first == Name) return It->second;
  }
  return nullptr;
}

}  // namespace emu
