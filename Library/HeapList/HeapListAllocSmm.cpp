//
// Node memory in the SMM driver: every buffer goes to SMM pool, whatever its class, so that
// handlers can still read it once the boot services are gone.
//
#include "HeapListInternal.h"
#include "SmmBuffer.h"

VOID *HeapListAllocateNode(UINTN Size, UINT8 MemoryClass) {
  (VOID) MemoryClass;
  return SmmAllocateBuffer(Size);
}
