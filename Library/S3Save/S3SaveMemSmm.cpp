//
// The SMM driver's memory for the S3 hand-off: the block lies in SMRAM; the table is freed to
// whichever pool holds it.
//
#include "LowLevel.h"
#include "S3SaveMemory.h"

VOID *QorS3AllocateBlock(UINTN Size) {
  VOID *Block = SmmAllocateBuffer(Size);
  if (Block == NULL) {
    return NULL;
  }
  return MemZero(Block, Size);
}

VOID QorS3FreeTable(VOID *Table) {
  SmmFreeBuffer(Table);
}
