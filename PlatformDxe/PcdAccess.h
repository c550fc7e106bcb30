//
// The module's access to the dynamic PCD database.
//
#pragma once
#include "Uefi.h"

// The located PCD_PROTOCOL, NULL until the first access finds it.
extern PCD_PROTOCOL *mPcd;

// The PCD protocol, located on first use. NULL when the firmware does not provide it; callers
// then skip the work that needs a PCD value.
PCD_PROTOCOL *GetPcdProtocol(VOID);
