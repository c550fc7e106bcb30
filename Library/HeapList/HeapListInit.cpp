//
// Constructor and destructor of the early-heap hand-off. The first module to start imports the
// heap HOBs into its own list and publishes it; every later module attaches to that list.
//
#include "HeapListInternal.h"
#include "ModuleGlobals.h"
#include "PostCodeHalt.h"

constinit HEAP_LIST_PROTOCOL mHeapListProtocol = {1, {NULL, NULL}};
constinit HEAP_LIST_LINK *mHeapListHead = NULL;
constinit EFI_HANDLE mHeapListHandle = NULL;

VOID HeapListInit(VOID) {
  VOID *Interface = NULL;
  EFI_STATUS Status = mBootServices->LocateProtocol(&gHeapListProtocolGuid, NULL, &Interface);
  // An interface pointer of NULL gives no list to attach to; such a module imports its own.
  if (Status == EFI_SUCCESS && Interface != NULL) {
    mHeapListHead = &((HEAP_LIST_PROTOCOL *)Interface)->Head;
    return;
  }

  // Fill the list before installing it, so that a module that attaches finds it complete.
  mHeapListProtocol.Head.ForwardLink = &mHeapListProtocol.Head;
  mHeapListProtocol.Head.BackLink = &mHeapListProtocol.Head;
  mHeapListHead = &mHeapListProtocol.Head;
  HeapListImportHobs();

  EFI_HANDLE Handle = NULL;
  Status = mBootServices->InstallProtocolInterface(&Handle, &gHeapListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &mHeapListProtocol);
  if (Status != EFI_SUCCESS) {
    // Only under a halt bypass do we get here; the module keeps using its own list.
    HaltWithPostCode(POST_CODE_HEAP_LIST_INSTALL);
    return;
  }
  mHeapListHandle = Handle;
}

VOID HeapListDestructor(VOID) {
  if (mHeapListHandle == NULL) {
    return;
  }
  mBootServices->UninstallProtocolInterface(mHeapListHandle, &gHeapListProtocolGuid, &mHeapListProtocol);
  mHeapListHandle = NULL;
}
