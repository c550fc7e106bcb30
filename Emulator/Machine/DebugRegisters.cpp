/*
 * Decides whether an I/O access triggers I/O breakpoint 2 or 3. It decodes each breakpoint's
 * enable, R/W and LEN fields from DR7, aligns DRn's port down to the length and tests whether the
 * access's bytes overlap that range.
 */
#include "Machine/DebugRegisters.h"

#include "Machine/Machine.h"

namespace emu {

namespace {

constexpr unsigned kReadWriteIo = 2;  // R/W n = 10b: break on I/O reads or writes

uint64_t BreakpointAddress(const CpuState &Cpu, unsigned Index) { return Index == 2 ? Cpu.Dr2 : Cpu.Dr3; }

// LEN encodes 00 as 1 byte, 01 as 2, 10 as 8 and 11 as 4, which is why 2 maps to 8 and the default
// covers 3.
unsigned LengthBytes(unsigned Len) {
  switch (Len) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 8;
    default: return 4;
  }
}

}  // namespace

std::optional<unsigned> IoBreakpointHit(const CpuState &Cpu, uint16_t Port, unsigned Width) {
  if ((Cpu.Cr4 & kCr4DebuggingExtensions) == 0) return std::nullopt;
  for (unsigned Index : {2u, 3u}) {
    // L n and G n are bits 2n and 2n+1; either one set enables the breakpoint.
    const bool Enabled = ((Cpu.Dr7 >> (2 * Index)) & 3) != 0;
    const unsigned ReadWrite = unsigned(Cpu.Dr7 >> (16 + 4 * Index)) & 3;
    if (!Enabled || ReadWrite != kReadWriteIo) continue;
    const unsigned Length = LengthBytes(unsigned(Cpu.Dr7 >> (18 + 4 * Index)) & 3);
    // Aligns down to the length: DR3 = 0x81 with LEN 01 (2 bytes) gives Start 0x80.
    const uint32_t Start = uint32_t(BreakpointAddress(Cpu, Index) & 0xFFFF) & ~(Length - 1);
    // Tests whether [Start, Start+Length) and [Port, Port+Width) overlap. With a 1-byte breakpoint
    // at 0x80, a 2-byte access at 0x7F gives 0x7F < 0x81 and 0x80 < 0x81, so it hits.
    if (Port < Start + Length && Start < uint32_t(Port) + Width) return Index;
  }
  return std::nullopt;
}

}  // namespace emu
