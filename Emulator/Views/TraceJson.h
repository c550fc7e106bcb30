// The trace of a boot as JSON lines: one object per event, in the order they happened, with the
// fields docs/trace-schema.md describes. Rendered after the boot, never during it.
#pragma once
#include <ostream>

#include "Board/BootResult.h"

namespace emu {

void WriteTraceJsonLines(std::ostream &Out, const BootResult &Result);

}  // namespace emu
