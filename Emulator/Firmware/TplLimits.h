// The task priority levels up to which the boot and runtime services may be called, as the UEFI
// rules restrict them. A call above its limit is traced as an error by the service that was
// called (the service still runs: the firmware only reports what module code did wrong).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "Uefi/UefiTables.h"

namespace emu {

struct TplLimit {
  enum class Rule : uint8_t {
    AtMost,   // callable at Level and below
    Below,    // callable below Level only
    Exactly,  // callable at Level only
  };
  Rule Kind = Rule::AtMost;
  EFI_TPL Level = TPL_HIGH_LEVEL;

  bool Allows(EFI_TPL Tpl) const;
  // "up to TPL 16 (TPL_NOTIFY)", "below TPL 31 (TPL_HIGH_LEVEL)", "only at TPL 4 (TPL_APPLICATION)"
  std::string Describe() const;
};

// The limit of a boot or runtime service by its name in the service table ("AllocatePool",
// "GetVariable"); nullopt for a name the table does not hold.
std::optional<TplLimit> TplLimitOf(std::string_view Service);

// "TPL_NOTIFY" for the four levels UEFI names, else the number.
std::string TplName(EFI_TPL Tpl);

}  // namespace emu
