//
// The image entry point of PlatformSmm: the SMM dispatcher calls it once with the image handle
// and the system table. It records the service tables, builds the SMM service context, runs the
// library constructors in their fixed order, then runs the driver's entry routine inside a jump
// context: the routine's status is recorded once and the exit path resumes at the jump point. A
// recorded error runs the destructors before the image goes away.
//
#include "DebugPrint.h"
#include "HeapList.h"
#include "ModuleGlobals.h"
#include "PlatformSmm.h"
#include "S3Save.h"

constinit EFI_STATUS mEntryStatus = EFI_LOAD_ERROR;
constinit JUMP_CONTEXT mJumpContext = {};

namespace {

// Each constructor reports its own failures; none of them decides the image's status.
VOID RunConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  SmmServicesConstructor();
  FindHobList();
  HeapListInit();
  DebugPrintConstructor();
  QorS3SaveLibConstructor(ImageHandle, SystemTable);
}

// Undoes what must not outlive the image: the S3 events, the heap list this image published
// (its interface lies in this image), then the SMRAM range list.
VOID RunDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  QorS3SaveLibDestructor(ImageHandle, SystemTable);
  HeapListDestructor();
  SmmServicesDestructor();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PlatformSmmEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RunConstructors(ImageHandle, SystemTable);

  mEntryStatus = EFI_LOAD_ERROR;
  if (SetJump(&mJumpContext) == 0) {
    EFI_STATUS Status = PlatformSmmDriverEntry(ImageHandle, SystemTable);
    // A recorded success is never replaced by an error.
    if (!EFI_ERROR(Status) || EFI_ERROR(mEntryStatus)) {
      mEntryStatus = Status;
    }
    LongJump(&mJumpContext, (UINTN)-1);
  }

  // The arguments are read back from the module globals: after the jump only memory is certain.
  if (EFI_ERROR(mEntryStatus)) {
    RunDestructors(mImageHandle, mSystemTable);
  }
  return mEntryStatus;
}
