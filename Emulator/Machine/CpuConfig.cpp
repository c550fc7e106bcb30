/*
 * Builds the board's default MSR file and copies a scenario's processor configuration into a
 * machine. After the copy, every MSR watch is told the new values.
 */
#include "CpuConfig.h"

#include "DebugRegisters.h"
#include "Machine.h"

namespace emu {

std::map<uint32_t, uint64_t> BoardMsrs() {
  std::map<uint32_t, uint64_t> Msrs;
  Msrs[kMsrMmioConfigBase] = 0xE0000000u | (8u << 2) | 1u;  // 2^8 MiB = 256 MiB, enabled
  Msrs[kMsrDebugPortControl] = 0;
  Msrs[kMsrPStateStatus] = 0;
  Msrs[kMsrPStateDefinition0 + 0] = PStateDefinition(0x78, 8);
  Msrs[kMsrPStateDefinition0 + 1] = PStateDefinition(0x64, 8);
  Msrs[kMsrPStateDefinition0 + 2] = PStateDefinition(0x50, 8);
  // P3 to P7 are present but zero, so reads of them are known MSRs, not traced errors, while bit
  // 63 stays clear and marks them disabled.
  for (unsigned Index = 3; Index < kPStateCount; Index++) {
    Msrs[kMsrPStateDefinition0 + Index] = 0;
  }
  return Msrs;
}

void ApplyCpuConfig(Machine &M, const CpuConfig &Config) {
  CpuState &Cpu = M.Cpu();
  Cpu.Msrs = Config.Msrs;
  Cpu.Dr2 = Config.Dr2;
  Cpu.Dr3 = Config.Dr3;
  // Only the low 32 bits are taken, so the stored DR7 never holds bits a write would fault on. The
  // fixed one and zero bits are then forced.
  Cpu.Dr7 = Dr7AsStored(Config.Dr7 & 0xFFFFFFFF);
  Cpu.Cr4 = Config.Cr4;
  Cpu.HaltBypassAnswer = Config.HaltBypassAnswer;
  Cpu.TscStart = Config.TscStart;
  Cpu.PauseNs = Config.PauseNs;
  // Runs after the MSR file is assigned, so watches see the new values, with 0 for any MSR the
  // file dropped.
  M.MsrsReplaced();
}

}  // namespace emu
