//
// GUID comparison, field by field so that no byte of the 16 is skipped and no library call is made.
//
#include "Guid.h"

BOOLEAN GuidEquals(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  if (A == B) {
    return TRUE;
  }
  if (A == NULL || B == NULL) {
    return FALSE;
  }
  if (A->Data1 != B->Data1 || A->Data2 != B->Data2 || A->Data3 != B->Data3) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < sizeof(A->Data4); Index++) {
    if (A->Data4[Index] != B->Data4[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
