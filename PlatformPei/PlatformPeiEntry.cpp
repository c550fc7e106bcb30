//
// PlatformPei's entry point: publish the hooks, register channel set-up, turn the Setup byte and a
// constant into PCD values, and register board identification. Nothing that fails here is
// reported; each failure only skips the work that depended on it.
//
#include "PlatformPei.h"

// Reads the Setup variable into a cleared stack buffer, so a variable shorter than the buffer
// leaves the bytes it does not reach at 0 instead of whatever the stack held.
STATIC VOID ApplySetupOption(CONST EFI_PEI_SERVICES **PeiServices) {
  CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variable =
      (CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *)PeiLocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid);
  if (Variable == NULL) {
    return;
  }
  UINT8 Setup[SETUP_VARIABLE_SIZE];
  for (UINTN Index = 0; Index < sizeof(Setup); Index++) {
    Setup[Index] = 0;
  }
  UINTN Size = sizeof(Setup);
  EFI_STATUS Status = Variable->GetVariable(Variable, SETUP_VARIABLE_NAME, &gSetupVariableGuid, NULL, &Size, Setup);
  if (!EFI_ERROR(Status) && Setup[SETUP_OPTION_BYTE] != 0) {
    PeiPcdSet64(PCD_SETUP_OPTION, SETUP_OPTION_VALUE);
  }
}

extern "C" EFI_STATUS EFIAPI PlatformPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  InstallPlatformHooks(PeiServices);
  (*PeiServices)->NotifyPpi(PeiServices, &mChannelSetupNotifyDescriptor);
  ApplySetupOption(PeiServices);
  PeiPcdSet8(PCD_FIXED_SETTING, FIXED_SETTING_VALUE);
  (*PeiServices)->NotifyPpi(PeiServices, &mBoardIdNotifyDescriptor);
  return EFI_SUCCESS;
}
