//
// The image entry point of PlatformDxe: the DXE dispatcher calls it once with the image handle
// and the system table. It records the service tables for every part of the image and runs the
// driver's entry, whose status becomes the image's status.
//
#include "ModuleGlobals.h"
#include "PlatformDxe.h"

extern "C" EFI_STATUS EFIAPI PlatformDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  return PlatformDxeEntry(ImageHandle, SystemTable);
}
