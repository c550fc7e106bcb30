/*
 * Adds, replaces or removes one entry of a configuration table by GUID, working in place through
 * the view. A null VendorTable removes the matching entry and shifts the later ones down, and a
 * GUID that is not found then gives EFI_NOT_FOUND. A new GUID is appended; an existing GUID only
 * has its pointer replaced. A full table grows into a new arena array of FirstCapacity entries,
 * then 2, 4 and so on times that, and the entries are copied over.
 */
#include "Firmware/ConfigurationTable.h"

#include <cstring>

#include "Firmware/Text.h"

namespace emu {

EFI_STATUS UpdateConfigurationTable(const ConfigurationTableView &Table, LowMemory &Arena, UINTN FirstCapacity,
                                    const char *Purpose, const EFI_GUID &Guid, VOID *VendorTable) {
  const UINTN Count = Table.Count;
  UINTN Index = 0;
  while (Index < Count && !SameGuid(Table.Entries[Index].VendorGuid, Guid)) {
    Index++;
  }
  if (VendorTable == nullptr) {
    if (Index == Count) {
      return EFI_NOT_FOUND;
    }
    std::memmove(&Table.Entries[Index], &Table.Entries[Index + 1],
                 (Count - Index - 1) * sizeof(EFI_CONFIGURATION_TABLE));
    Table.Count = Count - 1;
    return EFI_SUCCESS;
  }
  if (Index == Count) {
    if (Count == Table.Capacity) {
      const UINTN Capacity = Count == 0 ? FirstCapacity : Count * 2;
      auto *Grown = static_cast<EFI_CONFIGURATION_TABLE *>(
          Arena.Carve(Capacity * sizeof(EFI_CONFIGURATION_TABLE), 16, Purpose));
      if (Count != 0) {
        std::memcpy(Grown, Table.Entries, Count * sizeof(EFI_CONFIGURATION_TABLE));
      }
      Table.Entries = Grown;
      Table.Capacity = Capacity;
    }
    Table.Entries[Count].VendorGuid = Guid;
    Table.Count = Count + 1;
  }
  Table.Entries[Index].VendorTable = VendorTable;
  return EFI_SUCCESS;
}

}  // namespace emu
