// The processor's debug-register rules the board's firmware meets: how DR7 keeps a written value,
// and when an I/O access triggers an I/O breakpoint.
//
// DR7: bit 10 always reads one; bits 11, 12, 14 and 15 always read zero; writing a value with any
// of bits 63:32 set is a general-protection fault that leaves DR7 as it was.
//
// I/O breakpoint n (the board models breakpoints 2 and 3, the registers its firmware uses): it
// triggers on an IN or OUT only while CR4.DE (bit 3) is set, L n or G n enables it, R/W n is 10b
// and the bytes the access touches meet the breakpoint's range: DRn's port (bits 15:0, the I/O
// address space) aligned down to LEN n (00: 1 byte, 01: 2, 11: 4, 10: 8). It is a trap: the
// access completes first, then the debug exception is raised.
#pragma once
#include <cstdint>
#include <optional>

namespace emu {

struct CpuState;

inline constexpr uint64_t kDr7AlwaysOne = 0x400;
inline constexpr uint64_t kDr7AlwaysZero = 0xD800;  // bits 11, 12, 14, 15
inline constexpr uint64_t kCr4DebuggingExtensions = 0x8;

// True when writing Value to DR7 faults (bits 63:32 set).
constexpr bool Dr7WriteFaults(uint64_t Value) { return (Value >> 32) != 0; }
// DR7 as the processor keeps a value that does not fault.
constexpr uint64_t Dr7AsStored(uint64_t Value) { return (Value & ~kDr7AlwaysZero) | kDr7AlwaysOne; }

// The breakpoint (2 or 3) an I/O access of Width bytes at Port triggers, if any.
std::optional<unsigned> IoBreakpointHit(const CpuState &Cpu, uint16_t Port, unsigned Width);

}  // namespace emu
