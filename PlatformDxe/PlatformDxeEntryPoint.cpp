//
// The image entry point of PlatformDxe: the DXE dispatcher calls it once with the image handle
// and the system table. It records the service tables for every part of the image, runs the
// library constructors in their fixed order, then the driver's entry, whose status becomes the
// image's status. A failing entry runs the library destructors before the image goes away.
//
#include "DebugPrint.h"
#include "HeapList.h"
#include "ModuleGlobals.h"
#include "PlatformDxe.h"
#include "S3Save.h"

extern "C" EFI_STATUS EFIAPI PlatformDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;

  // Each constructor reports its own failures; none of them decides the image's status.
  FindHobList();
  HeapListInit();
  DebugPrintConstructor();
  QorS3SaveLibConstructor(ImageHandle, SystemTable);

  EFI_STATUS Status = PlatformDxeEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    // In reverse order of construction: the S3 events, then the heap list this image published.
    QorS3SaveLibDestructor(ImageHandle, SystemTable);
    HeapListDestructor();
  }
  return Status;
}
