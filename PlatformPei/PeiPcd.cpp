//
// PCD access for PlatformPei. The module keeps nothing between calls, so every read or write finds
// PCD_PPI again through the PEI services pointer that the IA-32 convention keeps in the four bytes
// just below the IDT base. When PCD_PPI cannot be found (no services pointer yet, or the PPI is not
// installed) the access is skipped: nothing is written and a read gives 0.
//
#include "PlatformPei.h"

#include "HardwareSeam.h"

CONST EFI_PEI_SERVICES **PeiServicesFromIdt(VOID) {
  UINTN Slot = SeamIdtBase() - sizeof(UINT32);
  return (CONST EFI_PEI_SERVICES **)(UINTN)SeamMemRead32(Slot);
}

STATIC CONST PCD_PPI *LocatePcdPpi(VOID) {
  return (CONST PCD_PPI *)PeiLocatePpi(PeiServicesFromIdt(), &gPcdPpiGuid);
}

UINT32 PeiPcdGet32(UINTN TokenNumber) {
  CONST PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd != NULL ? Pcd->Get32(TokenNumber) : 0;
}

VOID PeiPcdSet8(UINTN TokenNumber, UINT8 Value) {
  CONST PCD_PPI *Pcd = LocatePcdPpi();
  if (Pcd != NULL) {
    Pcd->Set8(TokenNumber, Value);
  }
}

VOID PeiPcdSet32(UINTN TokenNumber, UINT32 Value) {
  CONST PCD_PPI *Pcd = LocatePcdPpi();
  if (Pcd != NULL) {
    Pcd->Set32(TokenNumber, Value);
  }
}

VOID PeiPcdSet64(UINTN TokenNumber, UINT64 Value) {
  CONST PCD_PPI *Pcd = LocatePcdPpi();
  if (Pcd != NULL) {
    Pcd->Set64(TokenNumber, Value);
  }
}
