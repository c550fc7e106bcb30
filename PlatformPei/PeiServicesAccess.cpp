//
// The two service patterns every part of PlatformPei uses: finding a PPI, and one SMBus byte
// transfer.
//
#include "PlatformPei.h"

VOID *PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid) {
  if (PeiServices == NULL || *PeiServices == NULL) {
    return NULL;
  }
  VOID *Ppi = NULL;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, Guid, 0, NULL, &Ppi))) {
    return NULL;
  }
  return Ppi;
}

EFI_STATUS SmbusTransferByte(CONST EFI_PEI_SMBUS2_PPI *Smbus, UINT8 Address, EFI_SMBUS_OPERATION Operation,
                             UINT8 *Data) {
  // The whole address word is cleared so that only the 7-bit address travels in it.
  EFI_SMBUS_DEVICE_ADDRESS Device = {};
  Device.SmbusDeviceAddress = Address;
  UINTN Length = 1;
  return Smbus->Execute(Smbus, Device, 0x00, Operation, FALSE, &Length, Data);
}
