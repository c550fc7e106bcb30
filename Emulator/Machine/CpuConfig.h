// The board's processor as a scenario describes it: the MSR file, the debug and control
// registers, the time-stamp counter and the answer to the halt-bypass query. The defaults are
// the board's; a scenario changes only what differs and applies the result to a machine.
#pragma once
#include <cstdint>
#include <map>

namespace emu {

class Machine;

// MSRs the modules use on this board.
inline constexpr uint32_t kMsrMmioConfigBase = 0xC0010058;   // bit 0 enable, bits 5:2 log2(size in MiB), base in 63:20
inline constexpr uint32_t kMsrDebugPortControl = 0xC001100A;  // bit 0 arms the debug-port channel
inline constexpr uint32_t kMsrPStateStatus = 0xC0010063;     // bits 2:0 current P-state
inline constexpr uint32_t kMsrPStateDefinition0 = 0xC0010064;  // + n: FID 7:0, DID 13:8, bit 63 enabled
inline constexpr unsigned kPStateCount = 8;

// A P-state definition register value: enabled, with the given frequency and divisor IDs.
constexpr uint64_t PStateDefinition(uint8_t Fid, uint8_t Did) {
  return (uint64_t{1} << 63) | (uint64_t{Did & 0x3Fu} << 8) | Fid;
}

// The MSR file of the board: PCI configuration space enabled at 0xE0000000 for 256 MiB, the
// debug-port channel not armed, running in P0 (FID 0x78, DID 8), P1 and P2 defined, P3-P7 unused.
// This is the one default: the bundled scenarios run on it too. The post-code halt waits
// (FID / DID) x 0.5 s per display step, so 7.5 s of virtual time in P0.
std::map<uint32_t, uint64_t> BoardMsrs();

struct CpuConfig {
  // The complete MSR file; any MSR not in it is unknown, reads 0 and is traced as an error.
  std::map<uint32_t, uint64_t> Msrs = BoardMsrs();
  uint64_t Dr2 = 0;
  uint64_t Dr3 = 0;
  uint64_t Dr7 = 0x400;  // kept as the processor keeps it (DebugRegisters.h): bit 10 reads one
  uint64_t Cr4 = 0;
  // SI as the simulation environment leaves it after CPUID leaf 0xBACCD00B; non-zero skips halts.
  uint16_t HaltBypassAnswer = 0;
  // The counter's value at virtual time 0; it then counts Machine::TscHz per virtual second.
  uint64_t TscStart = 0;
  // Virtual time one pause hint lets pass. Module code pauses only while it spins on the
  // time-stamp counter, so a pause stands for a slice of idle time: 1 ms keeps a multi-second
  // wait (the post-code halt waits (FID / DID) x 0.5 s per display step) to a few thousand
  // host iterations, while a wait never overshoots by more than one slice.
  uint64_t PauseNs = 1000000;
};

// Replaces the machine's processor state with Config (the IDT base is left as it is).
void ApplyCpuConfig(Machine &M, const CpuConfig &Config);

}  // namespace emu
