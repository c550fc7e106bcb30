//
// A module image that carries the debug print service with the early-heap hand-off it finds the
// debugger's control buffer in, for looking at the debug channels on an emulated board. Its entry
// records the service tables and runs the library constructor steps in the 64-bit drivers' order
// (HOB list, early-heap list, debug print); an export then prints through this image's own copy
// of the service.
//
#include "DebugPrint.h"
#include "HeapList.h"
#include "ModuleGlobals.h"

#define DEBUG_PRINT_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

DEBUG_PRINT_PROBE_EXPORT EFI_STATUS EFIAPI DebugPrintProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  FindHobList();
  HeapListInit();
  DebugPrintConstructor();
  return EFI_SUCCESS;
}

DEBUG_PRINT_PROBE_EXPORT VOID EFIAPI DebugPrintProbePrint(UINT64 Level, CONST CHAR8 *Format, VA_LIST Args) {
  PlatformDebugPrintVa(Level, Format, Args);
}
