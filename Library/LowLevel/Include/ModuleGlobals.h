//
// The globals every library of a 64-bit module image shares: the image handle and the service
// tables handed to the image's entry point. The image's start-up code records them before any
// library constructor runs. Each image (and each test binary) links exactly one definition,
// from the LowLevelModuleGlobals library.
//
#pragma once
#include "Uefi/UefiTables.h"

extern EFI_HANDLE mImageHandle;
extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
