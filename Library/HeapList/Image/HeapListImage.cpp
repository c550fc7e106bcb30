//
// A module image that carries only the early-heap hand-off, for looking at the hand-off on an
// emulated board: its entry records the service tables and runs the library's constructor steps
// as the 64-bit drivers do (HOB list, then the list), and an export looks buffers up through
// this image's own copy of the library.
//
// The entry returns mHeapListImageExitStatus (success unless a host tool sets it first). When
// that is an error the entry runs the library destructor, as a driver whose entry fails does
// before the firmware unloads it.
//
#include "HeapList.h"
#include "ModuleGlobals.h"

#define HEAP_LIST_IMAGE_EXPORT extern "C" __attribute__((visibility("default")))

constinit EFI_STATUS mHeapListImageExitStatus = EFI_SUCCESS;

HEAP_LIST_IMAGE_EXPORT EFI_STATUS EFIAPI HeapListImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  FindHobList();
  HeapListInit();
  if (EFI_ERROR(mHeapListImageExitStatus)) {
    HeapListDestructor();
  }
  return mHeapListImageExitStatus;
}

HEAP_LIST_IMAGE_EXPORT UINT32 EFIAPI HeapListImageLocate(HEAP_BUFFER_QUERY *Query) {
  return HeapListLocateBuffer(Query, NULL);
}
