/*
 * Checks that a new machine starts with the board's processor: configuration space at 0xE0000000,
 * 256 MiB and enabled, P0 at FID 0x78 and DID 8, and DR7 reading 0x400, with no trace errors. Also
 * checks that ApplyCpuConfig replaces MSRs, registers, the halt-bypass answer and the clock
 * settings while leaving the IDT base alone.
 */
#include "Machine/CpuConfig.h"

#include <gtest/gtest.h>

#include "Machine/Machine.h"

namespace emu {
namespace {

TEST(CpuConfig, NewMachineHasTheBoardsProcessor) {
  Machine M;
  const uint64_t Mmio = M.MsrRead(kMsrMmioConfigBase);
  EXPECT_EQ(Mmio & 1, 1u) << "configuration space enabled";
  // The low 20 bits hold the enable and size fields, so masking them leaves the base.
  EXPECT_EQ(Mmio & ~uint64_t{0xFFFFF}, 0xE0000000u);
  EXPECT_EQ((Mmio >> 2) & 0xF, 8u) << "2^8 MiB";
  EXPECT_EQ(M.MsrRead(kMsrDebugPortControl), 0u);
  // The status register's bits 2:0 pick the current P-state, whose definition register is then
  // decoded.
  const uint64_t P0 = M.MsrRead(kMsrPStateDefinition0 + (M.MsrRead(kMsrPStateStatus) & 7));
  EXPECT_EQ(P0 & 0xFF, 0x78u);
  EXPECT_EQ((P0 >> 8) & 0x3F, 8u);
  EXPECT_EQ(M.Cpu().Dr7, 0x400u);
  // Constructing a machine must not read or write any MSR missing from the board's file.
  for (const auto &E : M.GetTrace().Events()) {
    EXPECT_NE(E.Kind, EventKind::Error) << E.Text;
  }
}

TEST(CpuConfig, AppliedConfigReplacesTheProcessorState) {
  Machine M;
  // Set before applying the configuration to prove ApplyCpuConfig leaves the IDT base alone.
  M.Cpu().IdtBase = 0x1000;
  CpuConfig C;
  C.Msrs.erase(kMsrDebugPortControl);
  C.Msrs[kMsrPStateStatus] = 2;
  C.Dr2 = 0x99CC;
  C.Cr4 = 8;
  C.HaltBypassAnswer = 1;
  C.TscStart = 5000;
  C.PauseNs = 250;
  ApplyCpuConfig(M, C);

  EXPECT_EQ(M.MsrRead(kMsrPStateStatus), 2u);
  EXPECT_EQ(M.Cpu().Dr2, 0x99CCu);
  EXPECT_EQ(M.Cpu().Cr4, 8u);
  // The answer is the same whatever code is passed.
  EXPECT_EQ(M.HaltBypassQuery(0x10133), 1u);
  EXPECT_EQ(M.Cpu().IdtBase, 0x1000u) << "not part of the processor configuration";

  const uint64_t Before = M.NowNs();
  const uint64_t Tsc = M.TscRead();
  // TscRead itself advances the clock by 1 ns, so NowNs is read after it. TscHz / 10^9 is 1, so
  // 5000 plus the nanoseconds elapsed.
  EXPECT_EQ(Tsc, 5000 + M.NowNs() * (Machine::TscHz / 1000000000));
  M.Pause();
  // 1 ns from the counter read, then 250 ns from the pause.
  EXPECT_EQ(M.NowNs(), Before + 1 + 250);

  // An MSR left out of the file is unknown: it reads 0 and the trace says which one.
  M.GetTrace().Clear();
  EXPECT_EQ(M.MsrRead(kMsrDebugPortControl), 0u);
  const auto &E = M.GetTrace().Events();
  ASSERT_FALSE(E.empty());
  EXPECT_EQ(E.front().Kind, EventKind::Error);
  EXPECT_EQ(E.front().What, "msr");
  EXPECT_EQ(E.front().Address, kMsrDebugPortControl);
  EXPECT_EQ(E.front().Text, "read of unknown MSR 0xC001100A (reads 0)");
}

}  // namespace
}  // namespace emu
