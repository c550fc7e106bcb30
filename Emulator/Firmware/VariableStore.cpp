#include "Firmware/VariableStore.h"

#include <cstring>

namespace emu {

VariableStore::Key VariableStore::MakeKey(const std::u16string &Name, const EFI_GUID &Guid) {
  return {Name, std::string(reinterpret_cast<const char *>(&Guid), sizeof(EFI_GUID))};
}

void VariableStore::Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
  mVariables[MakeKey(Name, Guid)] = Variable{Attributes, std::move(Data)};
}

bool VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) {
  return mVariables.erase(MakeKey(Name, Guid)) != 0;
}

const VariableStore::Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto It = mVariables.find(MakeKey(Name, Guid));
  return It != mVariables.end() ? &It->second : nullptr;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Wanted;
  for (size_t Index = 0; Name[Index] != 0; Index++) {
    if (Index == VariableNameLimit) {
      return EFI_NOT_FOUND;
    }
    Wanted += Name[Index];
  }
  const Variable *V = Find(Wanted, *Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!V->Data.empty()) {
    std::memcpy(Data, V->Data.data(), V->Data.size());
  }
  *DataSize = V->Data.size();
  return EFI_SUCCESS;
}

}  // namespace emu
