// PCD_PPI over the boot's PCD database (the same store the DXE face serves), so what PEI code sets
// DXE code reads. Tokens are addressed by number; the Ex (token-space) services, SKUs, callbacks
// and token enumeration are traced stubs.
#pragma once
#include "Firmware/Firmware.h"
#include "Uefi/Pcd.h"

namespace emu {

// Builds the table in F's arena. Its thunks reach the store through Firmware::Current(). Reads are
// traced as "PcdGet8".."PcdGetSize" and never faulted; every setter is faultable as "PcdSet".
// PCD_PROTOCOL has the very same layout, so the table serves as either.
PCD_PPI *BuildPcdPpi(Firmware &F);

}  // namespace emu
