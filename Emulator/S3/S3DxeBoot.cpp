/*
 * Drives one DXE boot of a scenario through the S3 hand-off. The constructor sets up the
 * processor, the post-code ports, the HOB list and the outside world on the machine and firmware
 * that the inner boot owns. Start runs the outside world's before step, then the image instances,
 * then its after step, and ReadyToBoot sends the signals. Every step passes through Guarded, so
 * the first halt is kept and all later steps are skipped.
 */
#include "S3/S3DxeBoot.h"

#include "Dxe/DxeBoot.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"
#include "Hob/HobList.h"

namespace emu {

S3DxeBoot::S3DxeBoot(const Scenario &S, std::string ImagePath)
    : mBoot(DxeBoot::FromScenario(S)), mImagePath(std::move(ImagePath)) {
  mReadyToBootSignals = S.Sequence.ReadyToBootSignals;
  ApplyCpuConfig(GetMachine(), S.Cpu);
  mPostCodes = std::make_unique<PostCodePorts>(GetMachine());
  PublishHobList(GetFirmware(), S);
  // Created last because it takes the firmware and, in BeforeModules, installs protocols into it.
  mOutside = std::make_unique<S3Outside>(GetFirmware(), S);
}

// The outside world and the ports go before the boot that holds the firmware and the machine.
S3DxeBoot::~S3DxeBoot() {
  mOutside.reset();
  mPostCodes.reset();
  mBoot.reset();
}

Machine &S3DxeBoot::GetMachine() { return mBoot->GetMachine(); }
Firmware &S3DxeBoot::GetFirmware() { return mBoot->GetFirmware(); }
const Trace &S3DxeBoot::GetTrace() { return GetMachine().GetTrace(); }
uint64_t S3DxeBoot::Pcd(uint64_t Token) { return GetFirmware().Pcds().Peek(Token); }

const Pool::Block *S3DxeBoot::BootPoolBlock(uint64_t Address) {
  return GetFirmware().BootPool().Find(reinterpret_cast<const void *>(Address));
}

bool S3DxeBoot::EventOpen(const void *Event) {
  const EventSystem::Event *E = GetFirmware().Events().Find(const_cast<void *>(Event));
  return E != nullptr && !E->Closed;
}

template <typename Step>
void S3DxeBoot::Guarded(Step &&S) {
  // Once a halt is recorded, steps are skipped. Only MachineStopped is caught; any other exception
  // reaches the caller.
  if (mHalt) return;
  try {
    S();
  } catch (const MachineStopped &Stopped) {
    mHalt = Stopped.Code;
  }
}

void S3DxeBoot::Start(unsigned Instances) {
  Guarded([&] { mOutside->BeforeModules(); });
  for (unsigned Instance = 0; Instance < Instances; Instance++) {
    Guarded([&] { mStatuses.push_back(mBoot->Phase().Start(mImagePath)); });
    HostImage *Image = mBoot->Phase().Image();
    // Only distinct non-null images are kept. A start that leaves no new image adds a status but
    // no image, so index N of Global can then differ from index N of Statuses.
    if (Image != nullptr && (mImages.empty() || mImages.back() != Image)) mImages.push_back(Image);
  }
  Guarded([&] { mOutside->AfterModules(); });
}

void S3DxeBoot::ReadyToBoot() {
  for (uint32_t Signal = 0; Signal < mReadyToBootSignals; Signal++) {
    Guarded([&] { mBoot->Phase().SignalReadyToBoot(); });
  }
}

std::vector<uint32_t> S3DxeBoot::PostCodes() {
  std::vector<uint32_t> Codes;
  bool Marked = false;
  for (const TraceEvent &E : GetTrace().Events()) {
    if (E.Kind != EventKind::PortWrite) continue;
    // The marker value written to the E0 port arms the scan. The next 4-byte write to port 80 is
    // taken as the code and disarms it; narrower port-80 writes are ignored.
    if (E.Address == PostCodePortE0::kPort && E.Value == 0xDEAD) {
      Marked = true;
    } else if (Marked && E.Address == PostCodePort80::kPort && E.Width == 4) {
      Codes.push_back(uint32_t(E.Value));
      Marked = false;
    }
  }
  return Codes;
}

}  // namespace emu
