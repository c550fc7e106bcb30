/*
 * Drives the DXE steps around PlatformDxe on one Firmware. The constructor installs the outside
 * protocols that the scenario's services section enables. Run then follows the scenario's
 * sequence: trigger installs before the driver, the image entry, trigger installs after it,
 * ReadyToBoot signals, and one NIC query. Each step is also public so tests can call them one at a
 * time. Calls into the emulated services go through Firmware::Run, and the steps add phase,
 * callback and fact events to the firmware's trace. The image pointer and the run's NIC lists are
 * kept for later inspection.
 */
#include "Dxe/DxePhase.h"

#include <cstring>

#include "BoardServicesProtocol.h"
#include "Guids.h"
#include "Pei/PcdPpi.h"

namespace emu {

DxePhase::DxePhase(Firmware &F, const Scenario &S)
    : mFirmware(F), mSequence(S.Sequence), mTrigger(F), mSetupItem(F), mBoardRecord(F, S.Services.RecordHandle) {
  if (S.Services.PcdProtocol) {
    // The PCD PPI's table has PCD_PROTOCOL's layout and serves the same store.
    VOID *Pcd = BuildPcdPpi(F);
    F.Run([&] {
      // Handle starts as nullptr, so the install creates a new handle for PCD_PROTOCOL, as UEFI
      // defines for a null handle.
      EFI_HANDLE Handle = nullptr;
      F.BootServices()->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, Pcd);
    });
  }
  if (S.Services.SetupItemProtocol) mSetupItem.Install();
  if (S.Services.BoardRecordProtocol) mBoardRecord.Install();
}

DxePhase::~DxePhase() = default;

EFI_STATUS DxePhase::Start(const std::string &ImagePath, bool UnloadOnFailure) {
  // mImage is set before the entry runs, so Image() still points at the image after a failed entry
  // has unloaded it.
  mImage = &mFirmware.Images().Load(ImagePath, "PlatformDxe");
  const EFI_STATUS Status = mFirmware.CallEntry(*mImage, PlatformDxeEntrySymbol);
  // With UnloadOnFailure false, a failed image stays loaded and nothing is traced here.
  if (EFI_ERROR(Status) && UnloadOnFailure) {
    // The DXE dispatcher unloads a driver whose entry failed.
    mFirmware.GetTrace().Add({.Kind = EventKind::Phase, .Value = Status, .Who = "dxe", .What = "unload",
                              .Text = "PlatformDxe failed to start: unloaded"});
    mFirmware.Images().Unload(*mImage);
  }
  return Status;
}

void DxePhase::SignalReadyToBoot() {
  mFirmware.GetTrace().Add({.Kind = EventKind::Phase, .Who = "dxe", .What = "ready-to-boot", .Text = "ReadyToBoot"});
  mFirmware.Run([&] { mFirmware.Events().SignalGroup(gEfiEventReadyToBootGuid); });
}

NicMacLists DxePhase::GetNicMacAddresses(uint8_t Fill) {
  NicMacLists Lists;
  // The buffers are carved from the firmware arena rather than the host stack, so the driver
  // writes into emulated firmware memory. Each buffer is prefilled with Fill, so bytes the call
  // never writes stay visible as Fill.
  auto *Nic1 = static_cast<uint8_t *>(mFirmware.Arena().Carve(NicMacLists::BufferSize, 16, "NIC 1 MAC list"));
  auto *Nic2 = static_cast<uint8_t *>(mFirmware.Arena().Carve(NicMacLists::BufferSize, 16, "NIC 2 MAC list"));
  std::memset(Nic1, Fill, NicMacLists::BufferSize);
  std::memset(Nic2, Fill, NicMacLists::BufferSize);
  mFirmware.Run([&] {
    VOID *Interface = nullptr;
    // A failed lookup or a null interface returns early with EFI_NOT_FOUND. The buffers copied
    // below then hold only Fill.
    if (EFI_ERROR(mFirmware.BootServices()->LocateProtocol(&gBoardServicesProtocolGuid, nullptr, &Interface)) ||
        Interface == nullptr) {
      Lists.Status = EFI_NOT_FOUND;
      return;
    }
    auto *Services = static_cast<BOARD_SERVICES_PROTOCOL *>(Interface);
    const void *Member = reinterpret_cast<const void *>(Services->GetOnboardNicMacAddresses);
    // Member 4 is called only when it is non-null and CheckCall accepts its address; otherwise the
    // status is EFI_UNSUPPORTED and no call is made.
    if (Member == nullptr || !mFirmware.Images().CheckCall(Member, "BOARD_SERVICES_PROTOCOL member 4")) {
      Lists.Status = EFI_UNSUPPORTED;
      return;
    }
    mFirmware.GetTrace().Add({.Kind = EventKind::Callback, .Who = mFirmware.Images().NameOf(Member),
                              .What = "GetOnboardNicMacAddresses",
                              .Text = "consumer calls GetOnboardNicMacAddresses (" + mFirmware.Images().Describe(Member) + ")"});
    Lists.Status = Services->GetOnboardNicMacAddresses(Nic1, Nic2);
  });
  // The copies run on every path, including the early returns inside Run, so the lists always
  // carry the buffers' final bytes.
  std::memcpy(Lists.Nic1.data(), Nic1, NicMacLists::BufferSize);
  std::memcpy(Lists.Nic2.data(), Nic2, NicMacLists::BufferSize);
  mFirmware.GetTrace().Add({.Kind = EventKind::Fact, .Value = Lists.Status, .Who = "consumer", .What = "nic-macs",
                            .Text = Lists.Summary()});
  return Lists;
}

EFI_STATUS DxePhase::Run(const std::string &ImagePath) {
  for (uint32_t I = 0; I < mSequence.TriggerInstallsBefore; I++) InstallTrigger();
  // Triggers ordered before the driver are installed even when PlatformDxe is not dispatched. In
  // that case the run stops here with EFI_NOT_STARTED, and mRunNicMacs stays empty.
  if (!mSequence.Dispatches("PlatformDxe")) return EFI_NOT_STARTED;
  const EFI_STATUS Status = Start(ImagePath);
  for (uint32_t I = 0; I < mSequence.TriggerInstalls; I++) InstallTrigger();
  for (uint32_t I = 0; I < mSequence.ReadyToBootSignals; I++) SignalReadyToBoot();
  // The NIC query runs even when Start failed and unloaded the image, using the default fill 0xEE.
  mRunNicMacs = GetNicMacAddresses();
  return Status;
}

}  // namespace emu
