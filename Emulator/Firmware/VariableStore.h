// The variable store behind GetVariable (runtime services) and the PEI read-only variable
// service: variables named by a UCS-2 name and a vendor GUID, each with attributes and bytes.
// A plain value type, so a board description can build one and a boot can copy it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Base.h"

namespace emu {

class VariableStore {
 public:
  struct Variable {
    uint32_t Attributes = 0;
    std::vector<uint8_t> Data;
  };

  void Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes, std::vector<uint8_t> Data);
  bool Erase(const std::u16string &Name, const EFI_GUID &Guid);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  size_t Count() const { return mVariables.size(); }

  // GetVariable as modules call it:
  //  - EFI_INVALID_PARAMETER for a NULL name, GUID or size, or a NULL buffer with a nonzero size;
  //  - EFI_NOT_FOUND when no such variable exists;
  //  - EFI_BUFFER_TOO_SMALL, with the needed size written to *DataSize, when it does not fit;
  //  - otherwise the data is copied, *DataSize set to its size, EFI_SUCCESS.
  // *Attributes, when asked for, is written on success and on EFI_BUFFER_TOO_SMALL.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) const;

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID bytes
  static Key MakeKey(const std::u16string &Name, const EFI_GUID &Guid);
  std::map<Key, Variable> mVariables;
};

// Names longer than this many characters are not read from module memory.
inline constexpr size_t VariableNameLimit = 1024;

}  // namespace emu
