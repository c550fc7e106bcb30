//
// PCD access: every PCD read of the module goes through the one located PCD_PROTOCOL.
//
#include "PcdAccess.h"

#include "ModuleGlobals.h"

constinit PCD_PROTOCOL *mPcd = NULL;

PCD_PROTOCOL *GetPcdProtocol(VOID) {
  if (mPcd != NULL) {
    return mPcd;
  }
  VOID *Interface = NULL;
  EFI_STATUS Status = mBootServices->LocateProtocol(&gPcdProtocolGuid, NULL, &Interface);
  // A failed look-up leaves mPcd NULL (whatever the service wrote), so the next access retries.
  if (!EFI_ERROR(Status)) {
    mPcd = (PCD_PROTOCOL *)Interface;
  }
  return mPcd;
}
