//
// Node memory in the DXE driver: buffers of the runtime class must survive into the operating
// system's runtime and go to runtime-services pool; every other class to boot-services pool.
//
#include "HeapListInternal.h"
#include "ModuleGlobals.h"

VOID *HeapListAllocateNode(UINTN Size, UINT8 MemoryClass) {
  EFI_MEMORY_TYPE Type = MemoryClass == HEAP_MEMORY_CLASS_RUNTIME ? EfiRuntimeServicesData : EfiBootServicesData;
  VOID *Buffer = NULL;
  if (mBootServices->AllocatePool(Type, Size, &Buffer) != EFI_SUCCESS) {
    return NULL;
  }
  return Buffer;
}
