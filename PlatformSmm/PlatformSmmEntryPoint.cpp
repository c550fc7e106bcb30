//
// Image entry point of the SMM driver: a stand-in that reports success until the driver's own
// entry takes its place. It reads the image's name through a constant pointer, so the image
// carries a base relocation as the full driver will.
//
#include "Base.h"

extern "C" {

constinit CONST CHAR8 *CONST volatile mPlatformSmmName = "PlatformSmm";

EFI_STATUS EFIAPI PlatformSmmEntryPoint(EFI_HANDLE ImageHandle, VOID *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  return mPlatformSmmName != NULL ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
}
