//
// The DXE driver's memory for the S3 hand-off: boot-services pool. The block goes to
// runtime-services data because the SMM handler keeps reading it after boot.
//
#include "LowLevel.h"
#include "ModuleGlobals.h"
#include "S3SaveMemory.h"

VOID *QorS3AllocateBlock(UINTN Size) {
  VOID *Block = NULL;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiRuntimeServicesData, Size, &Block)) || Block == NULL) {
    return NULL;
  }
  return MemZero(Block, Size);
}

VOID QorS3FreeTable(VOID *Table) {
  mBootServices->FreePool(Table);
}
