//
// What the parts of the S3 hand-off share inside one module.
//
#pragma once
#include "S3Save.h"

// The block this module created, recorded before its BootScriptLock event exists, so that the
// lock notification (which may run while the constructor is still creating the events) marks
// this block whatever became of the constructor's later steps. NULL in an attaching module.
extern QOR_S3_LIB_PRIVATE_DATA *mQorS3CreatedBlock;

// PCD access that tolerates a firmware without PCD_PROTOCOL: a read gives 0, a write is dropped.
UINT64 QorS3PcdGet64(UINTN Token);
VOID QorS3PcdSet64(UINTN Token, UINT64 Value);
