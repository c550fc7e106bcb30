// A configuration table as the system table and the SMST hold one: install, replace and remove
// an entry by GUID, growing the array from the low arena when it is full.
#pragma once
#include "Firmware/LowMemory.h"
#include "Uefi.h"

namespace emu {

struct ConfigurationTableView {
  EFI_CONFIGURATION_TABLE *&Entries;
  UINTN &Count;
  UINTN &Capacity;
};

// Table NULL removes Guid's entry (EFI_NOT_FOUND when there is none); otherwise the entry is
// added or its table replaced. A full array is replaced by one twice as large (FirstCapacity for
// the first) carved from Arena; the old array stays as it was, never reused within the boot, so a
// module still holding it reads the entries as they were.
EFI_STATUS UpdateConfigurationTable(const ConfigurationTableView &Table, LowMemory &Arena, UINTN FirstCapacity,
                                    const char *Purpose, const EFI_GUID &Guid, VOID *VendorTable);

}  // namespace emu
