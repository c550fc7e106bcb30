// The closing summary of a boot: how it ended (and the exit status that says so), each module's
// status, the board's PCDs, the MAC lists, the early-heap lists, the S3 hand-off, the SMI
// handlers and SMIs, post codes and the halt, and what the debug channels carried.
#pragma once
#include <ostream>

#include "Board/BootResult.h"

namespace emu {

void WriteBootSummary(std::ostream &Out, const BootResult &Result);

}  // namespace emu
