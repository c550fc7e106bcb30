//
// Where the S3 hand-off keeps its memory: each module links one of two seams.
//   S3SaveMemDxe.cpp (library S3SaveDxe): boot-services pool.
//   S3SaveMemSmm.cpp (library S3SaveSmm): SMM pool through the SMM driver's buffer routines.
//
#pragma once
#include "Uefi.h"

// 16 zeroed bytes for the private-data block in runtime-services memory, or NULL.
VOID *QorS3AllocateBlock(UINTN Size);
// Returns the S3 save table to the pool it came from.
VOID QorS3FreeTable(VOID *Table);

//
// Provided by the SMM driver for the SMM seam.
//
// A buffer of Size bytes from the SMM pool (runtime-services data), or NULL.
VOID *SmmAllocateBuffer(UINTN Size);
// Frees Buffer to the SMM pool when it lies in SMRAM, otherwise to the boot-services pool.
VOID SmmFreeBuffer(VOID *Buffer);
