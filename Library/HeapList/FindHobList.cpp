//
// The HOB list, found once in the system table's configuration table and kept for later calls.
//
#include "HeapListInternal.h"
#include "ModuleGlobals.h"

constinit VOID *mHobList = NULL;

VOID *FindHobList(VOID) {
  if (mHobList != NULL) {
    return mHobList;
  }
  if (mSystemTable == NULL || mSystemTable->ConfigurationTable == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < mSystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE *Entry = &mSystemTable->ConfigurationTable[Index];
    if (GuidEquals(&Entry->VendorGuid, &gEfiHobListGuid)) {
      mHobList = Entry->VendorTable;
      return mHobList;
    }
  }
  return NULL;
}
