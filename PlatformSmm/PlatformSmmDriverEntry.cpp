//
// The driver's entry routine: outside SMM the module does nothing; inside SMM it completes the
// service context (SMM runtime services, status-code interfaces) and registers its SMI handlers.
//
#include "ModuleGlobals.h"
#include "PlatformSmm.h"

constinit EFI_RUNTIME_SERVICES *mSmmRuntimeServices = NULL;
constinit VOID *mSmmStatusCode = NULL;
constinit VOID *mSmmStatusCodeAlt = NULL;

namespace {

// The runtime table the SMST's configuration table names, else the system table's.
EFI_RUNTIME_SERVICES *FindSmmRuntimeServices(CONST EFI_SMM_SYSTEM_TABLE2 *Smst) {
  if (Smst != NULL && Smst->SmmConfigurationTable != NULL) {
    for (UINTN Index = 0; Index < Smst->NumberOfTableEntries; Index++) {
      if (GuidEquals(&Smst->SmmConfigurationTable[Index].VendorGuid, &gSmmRuntimeTableGuid)) {
        return (EFI_RUNTIME_SERVICES *)Smst->SmmConfigurationTable[Index].VendorTable;
      }
    }
  }
  return mRuntimeServices;
}

// Caches an SMM protocol in *Cache unless it already holds one; a failed lookup leaves NULL.
VOID CacheSmmProtocol(EFI_SMM_SYSTEM_TABLE2 *Smst, CONST EFI_GUID *Protocol, VOID **Cache) {
  if (*Cache != NULL) {
    return;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR(Smst->SmmLocateProtocol(Protocol, NULL, &Interface))) {
    Interface = NULL;
  }
  *Cache = Interface;
}

}  // namespace

EFI_STATUS PlatformSmmDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;

  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = NULL;
  EFI_STATUS Status = mBootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (SmmBase2 == NULL) {
    return EFI_NOT_FOUND;
  }

  BOOLEAN InSmram = FALSE;
  SmmBase2->InSmm(SmmBase2, &InSmram);
  if (!InSmram) {
    return EFI_SUCCESS;
  }

  EFI_SMM_SYSTEM_TABLE2 *Smst = NULL;
  Status = SmmBase2->GetSmstLocation(SmmBase2, &Smst);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The constructor's look-up may have come back empty; the registration needs the table.
  if (mSmst == NULL) {
    mSmst = Smst;
  }

  mSmmRuntimeServices = FindSmmRuntimeServices(Smst);
  if (Smst != NULL) {
    CacheSmmProtocol(Smst, &gEfiSmmStatusCodeProtocolGuid, &mSmmStatusCode);
    CacheSmmProtocol(Smst, &gSmmStatusCodeAltProtocolGuid, &mSmmStatusCodeAlt);
  }

  return PlatformSmmRegisterHandlers();
}
