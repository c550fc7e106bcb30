/*
 * Installs one new trigger-protocol instance per call, carving its 16-byte interface from the
 * firmware's arena and keeping the handle of each successful installation.
 */
#include "Fixtures/TriggerProtocolFixture.h"

#include "Firmware/Firmware.h"
#include "Guids.h"

namespace emu {

EFI_STATUS TriggerProtocolFixture::Install() {
  void *Interface = mFirmware.Arena().Carve(16, 16, "trigger protocol instance");
  EFI_STATUS Status = EFI_NOT_STARTED;
  EFI_HANDLE Handle = nullptr;
  mFirmware.Run([&] {
    Status = mFirmware.BootServices()->InstallProtocolInterface(&Handle, &gBoardNotifyTriggerProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, Interface);
  });
  // A failed install leaves Handles unchanged; the carved block stays in the arena.
  if (!EFI_ERROR(Status)) mHandles.push_back(Handle);
  return Status;
}

}  // namespace emu
