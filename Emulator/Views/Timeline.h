// The boot as a timeline in the Chrome trace-event format (opens in Perfetto and chrome://tracing):
// on the virtual clock, in microseconds, the phases and the steps of the boot as complete events,
// the module entries, notifications, SMI handlers and the consumer's call as slices nested inside
// them, and post codes and halts as instant events.
//
// A callback whose end the trace records (an entry's return, a PEI notification's return, an SMI
// handler's return, the consumer's result) ends there; a DXE notification, whose return the trace
// does not record, ends where the next callback or the step begins.
#pragma once
#include <ostream>

#include "Board/BootResult.h"

namespace emu {

void WriteTimeline(std::ostream &Out, const BootResult &Result);

}  // namespace emu
