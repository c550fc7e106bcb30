//
// The one definition of the module globals of a 64-bit image; empty until the image's start-up
// code records its entry arguments.
//
#include "ModuleGlobals.h"

constinit EFI_HANDLE mImageHandle = NULL;
constinit EFI_SYSTEM_TABLE *mSystemTable = NULL;
constinit EFI_BOOT_SERVICES *mBootServices = NULL;
constinit EFI_RUNTIME_SERVICES *mRuntimeServices = NULL;
