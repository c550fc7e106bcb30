//
// English names of the EFI_STATUS values the format engine shows for %r.
//
#pragma once
#include "Base.h"

// The text for Status, or NULL when it has none (the engine then shows the value in hexadecimal).
// EFIAPI like the engine, so that on the host the call needs no saving of the registers the two
// calling conventions treat differently.
CONST CHAR8 *EFIAPI StatusText(EFI_STATUS Status);
