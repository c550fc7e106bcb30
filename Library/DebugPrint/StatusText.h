//
// English names of the EFI_STATUS values the format engine shows for %r.
//
#pragma once
#include "Base.h"

// The text for Status, or NULL when it has none (the engine then shows the value in hexadecimal).
CONST CHAR8 *StatusText(EFI_STATUS Status);
