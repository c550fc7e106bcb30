//
// The S3 hand-off's destructor, run when the module's entry fails: the events go, the block
// stays (other modules may already hold its address).
//
#include "ModuleGlobals.h"
#include "PostCodeHalt.h"
#include "S3SaveInternal.h"

static VOID CloseStoredEvent(EFI_EVENT *Stored, UINT32 PostCode) {
  if (*Stored == NULL) {
    return;
  }
  EFI_STATUS Status = mBootServices->CloseEvent(*Stored);
  *Stored = NULL;
  if (Status != EFI_SUCCESS) {
    HaltWithPostCode(PostCode);
  }
}

EFI_STATUS EFIAPI QorS3SaveLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  CloseStoredEvent(&mQorS3BootScriptLockEvent, POST_CODE_S3_CLOSE_LOCK_EVENT);
  CloseStoredEvent(&mQorS3CloseTableEvent, POST_CODE_S3_CLOSE_TABLE_EVENT);
  return EFI_SUCCESS;
}
