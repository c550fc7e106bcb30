// EFI_PEI_READ_ONLY_VARIABLE2_PPI over the boot's variable store (the store runtime GetVariable
// serves too). GetVariable is faultable as "PeiGetVariable"; NextVariableName is a traced stub.
#pragma once
#include "Firmware/Firmware.h"
#include "Uefi/PiPei.h"

namespace emu {

EFI_PEI_READ_ONLY_VARIABLE2_PPI *BuildReadOnlyVariablePpi(Firmware &F);

}  // namespace emu
