// The readable trace of a boot: its events under a heading per phase and per step, one line each
// with the virtual time, the kind, who produced it and what happened. Hardware accesses are
// spelled out ("out 0x80 <- 0x00090869 (32-bit)"); decoded facts (SMBus transactions, PCD writes,
// post codes, debug text, debugger hand-overs, the SMM message) carry their own text.
#pragma once
#include <ostream>
#include <string>

#include "Board/BootResult.h"
#include "Views/TraceKinds.h"

namespace emu {

void WriteTraceText(std::ostream &Out, const BootResult &Result, const KindFilter &Filter);

// One event's detail as the text view shows it (accesses described from their fields).
std::string EventDetail(const TraceEvent &E);

}  // namespace emu
