//
// A small DXE-style image for the firmware core's tests: it calls boot services from module code
// (so callers are attributed to the image), owns a notify function, touches the hardware seam,
// and exposes its library counter.
//
#include "HardwareSeam.h"
#include "TestImageLib.h"
#include "Uefi/UefiTables.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

constinit EFI_BOOT_SERVICES *mTestBootServices = NULL;
constinit UINT32 mTestNotifyCount = 0;

TEST_EXPORT EFI_STATUS EFIAPI TestImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mTestBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

TEST_EXPORT UINT32 EFIAPI TestImageBump(VOID) { return TestLibraryBump(); }

TEST_EXPORT EFI_STATUS EFIAPI TestImageAllocate(UINTN Size, VOID **Buffer) {
  return mTestBootServices->AllocatePool(EfiBootServicesData, Size, Buffer);
}

static VOID EFIAPI TestImageNotify(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  mTestNotifyCount++;
}

TEST_EXPORT EFI_STATUS EFIAPI TestImageCreateNotify(EFI_EVENT *Event) {
  return mTestBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TestImageNotify, NULL, Event);
}

// Writes a post code through the hardware seam: reaches the machine only if the loader set it up.
TEST_EXPORT VOID EFIAPI TestImagePostCode(UINT8 Code) { SeamIoWrite8(0x80, Code); }

// The address of a local variable: where this image's stack lies.
TEST_EXPORT UINTN EFIAPI TestImageStackAddress(VOID) {
  volatile UINT8 Local = 0;
  return (UINTN)&Local;
}
