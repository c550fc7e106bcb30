/*
 * Checks the processor-register helpers through the emulated CPU: the MSR read-or-write, the debug
 * and control registers, and the time-stamp counter together with the spin pause.
 */
#include <gtest/gtest.h>

#include "ModuleMachine.h"
#include "LowLevel.h"

namespace {

TEST(CpuRegisters, MsrOrWriteReadsOrsWritesBackAndReturnsTheValueWritten) {
  ModuleMachine M;
  M.Machine.Cpu().Msrs[0xC001100A] = 0x40;
  // 0x40 | 1 = 0x41 is both written back and returned. The trace must hold the read and the write,
  // and the third event is the MsrRead on the next line.
  EXPECT_EQ(MsrOrWrite(0xC001100A, 1), 0x41u);
  EXPECT_EQ(MsrRead(0xC001100A), 0x41u);
  const auto &Events = M.Machine.GetTrace().Events();
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].Kind, emu::EventKind::MsrRead);
  EXPECT_EQ(Events[1].Kind, emu::EventKind::MsrWrite);
  EXPECT_EQ(Events[1].Value, 0x41u);
}

TEST(CpuRegisters, DebugAndControlRegistersReachTheProcessor) {
  ModuleMachine M;
  emu::CpuState &Cpu = M.Machine.Cpu();
  Cpu.Dr3 = 0x1234;
  EXPECT_EQ(Dr3Read(), 0x1234u);

  struct Row {
    const char *Name;
    UINT64 (*Write)(UINT64);
    UINT64 (*Read)(VOID);
    uint64_t emu::CpuState::*Field;
    UINT64 Value;
  };
  const Row Rows[] = {
      {"DR2", Dr2Write, Dr2Read, &emu::CpuState::Dr2, 0x99CC},
      {"DR7", Dr7Write, Dr7Read, &emu::CpuState::Dr7, 0x2000420},
      {"CR4", Cr4Write, Cr4Read, &emu::CpuState::Cr4, 0x6F8},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each write must return its value and reach the CPU field. Flipping bit 16 in the field
    // afterwards then shows that the read comes from the processor, not from the value last
    // written.
    EXPECT_EQ(R.Write(R.Value), R.Value);
    EXPECT_EQ(Cpu.*R.Field, R.Value);
    Cpu.*R.Field = R.Value ^ 0x10000;
    EXPECT_EQ(R.Read(), R.Value ^ 0x10000);
  }
}

TEST(CpuRegisters, CounterRunsOnTheVirtualClockAndPauseLetsTimePass) {
  ModuleMachine M;
  M.Machine.Cpu().TscStart = 1ull << 40;
  const UINT64 First = TscRead();
  const UINT64 Second = TscRead();
  EXPECT_GT(Second, First);
  EXPECT_GE(First, 1ull << 40);
  SpinPause();
  // The expected difference is one tick for this read plus PauseNs for the pause.
  EXPECT_EQ(TscRead() - Second, 1 + M.Machine.Cpu().PauseNs);
}

}  // namespace
