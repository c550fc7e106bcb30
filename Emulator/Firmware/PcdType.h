// The type a dynamic PCD token is declared with, shared by the scenario that declares the board's
// tokens and the PCD store that serves them.
#pragma once
#include <cstdint>

namespace emu {

enum class PcdType : uint8_t { U8, U16, U32, U64, Bool, Ptr };
const char *PcdTypeName(PcdType Type);  // "UINT8" ... "BOOLEAN", "VOID*"

}  // namespace emu
