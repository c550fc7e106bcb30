/*
 * Tests the Machine's port and memory access paths, its DR7 register and its I/O breakpoint check
 * against small devices defined here. Latch holds one value and accepts only 1-byte accesses.
 * Register records every piece it is asked to serve and returns byte n of its space as 0x10 + n,
 * so a test can check both the reassembled value and how the machine split the access. Each test
 * then checks the values returned and the events left in the machine's trace, in order.
 */
#include "Machine/Machine.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "HostSeamTable.h"
#include "Machine/DebugRegisters.h"

namespace emu {
namespace {

class Latch : public Device {
 public:
  std::string Name() const override { return "latch"; }
  // Only width 1 is accepted, so the 4-byte read below is refused by the device.
  bool AcceptsWidth(uint64_t, unsigned Width) const override { return Width == 1; }
  uint32_t Read(uint64_t, unsigned) override { return Value; }
  void Write(uint64_t, unsigned, uint32_t V) override { Value = V; }
  uint32_t Value = 0;
};

// E[0] and E[1] are the 1-byte write and the 1-byte read; the refused 4-byte read comes after
// them, so only the first two events are checked.
TEST(Machine, PortAccessKeepsItsWidthAndRefusedWidthsReadAllOnes) {
  Machine M;
  Latch L;
  M.Ports().Attach(0x3FD, 1, L);
  M.IoWrite(0x3FD, 1, 0x60);
  EXPECT_EQ(M.IoRead(0x3FD, 1), 0x60u);
  EXPECT_EQ(M.IoRead(0x3FD, 4), 0xFFFFFFFFu);
  const auto &E = M.GetTrace().Events();
  ASSERT_GE(E.size(), 2u);
  EXPECT_EQ(E[0].Kind, EventKind::PortWrite);
  EXPECT_EQ(E[0].Width, 1);
  EXPECT_EQ(E[1].Kind, EventKind::PortRead);
  EXPECT_EQ(E[1].Width, 1);
}

// Nothing is attached at 0xFED00000 in this machine, so the 2-byte read returns all ones and its
// first trace event is an Error.
TEST(Machine, UnmappedMemoryReadsAllOnesAndIsTraced) {
  Machine M;
  EXPECT_EQ(M.MemRead(0xFED00000, 2), 0xFFFFu);
  EXPECT_EQ(M.GetTrace().Events().front().Kind, EventKind::Error);
}

// Serves every byte-enabled access and keeps them; byte n of its space reads 0x10 + n.
class Register : public Device {
 public:
  std::string Name() const override { return "register"; }
  // Accepts an access only if it stays inside one aligned dword: at offset 0x35, width 3 gives 1 +
  // 3 = 4 and is accepted, while width 4 gives 5 and is refused.
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override { return (Offset & 3) + Width <= 4; }
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    Pieces.push_back({Offset, Width});
    uint32_t Value = 0;
    for (unsigned I = 0; I < Width; I++) Value |= uint32_t(0x10 + Offset + I) << (8 * I);
    return Value;
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t) override { Pieces.push_back({Offset, Width}); }
  std::vector<std::pair<uint64_t, unsigned>> Pieces;
};

// Each case lists the pieces the device must see, split at dword boundaries; for 8 bytes at 0x37
// that is 1 byte up to 0x38, a whole dword at 0x38, then 3 bytes at 0x3C ending at 0x3F.
TEST(Machine, DeviceMemoryAccessesArriveAsByteEnabledDwords) {
  struct Case {
    uint64_t Offset;
    unsigned Width;
    std::vector<std::pair<uint64_t, unsigned>> Pieces;
  };
  const Case Cases[] = {
      {0x34, 4, {{0x34, 4}}},
      {0x35, 2, {{0x35, 2}}},                      // inside one dword: one access, bytes 1..2
      {0x35, 4, {{0x35, 3}, {0x38, 1}}},           // across a dword boundary: two
      {0x36, 4, {{0x36, 2}, {0x38, 2}}},
      {0x34, 8, {{0x34, 4}, {0x38, 4}}},           // an 8-byte access: one per dword
      {0x37, 8, {{0x37, 1}, {0x38, 4}, {0x3C, 3}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Width) + " bytes at " + std::to_string(C.Offset));
    Machine M;
    Register R;
    M.Memory().Attach(0xFED00000, 0x100, R);
    const uint64_t Value = C.Width == 8 ? M.MemRead64(0xFED00000 + C.Offset) : M.MemRead(0xFED00000 + C.Offset, C.Width);
    uint64_t Expected = 0;
    // Built the same way as Register::Read but over the whole access, so it matches only if the
    // pieces are put back in byte order.
    for (unsigned I = 0; I < C.Width; I++) Expected |= uint64_t(0x10 + C.Offset + I) << (8 * I);
    EXPECT_EQ(Value, Expected) << "the pieces' bytes put back together";
    EXPECT_EQ(R.Pieces, C.Pieces);
    // Cleared so that the write's pieces are compared alone against the same list.
    R.Pieces.clear();
    if (C.Width == 8) {
      M.MemWrite64(0xFED00000 + C.Offset, 0);
    } else {
      M.MemWrite(0xFED00000 + C.Offset, C.Width, 0);
    }
    EXPECT_EQ(R.Pieces, C.Pieces) << "writes split the same way";
  }
}

TEST(Machine, Dr7KeepsItsFixedBitsAndRefusesTheUpperHalf) {
  const std::pair<uint64_t, uint64_t> Cases[] = {
      {0x0, 0x400},                   // bit 10 always reads one
      {0x2000420, 0x2000420},
      {0xFFFF, 0x27FF},               // bits 11, 12, 14 and 15 always read zero
      {0x100000000, 0x2000420},       // bits 63:32: a fault, DR7 unchanged
  };
  Machine M;
  // DR7 starts from a known value and is restored after each case, so a faulting write can be
  // checked against that value left unchanged.
  M.RegisterWrite(HostRegisterDr7, 0x2000420);
  for (const auto &[Written, Kept] : Cases) {
    SCOPED_TRACE(Written);
    const size_t Before = M.GetTrace().Events().size();
    M.RegisterWrite(HostRegisterDr7, Written);
    EXPECT_EQ(M.RegisterRead(HostRegisterDr7), Kept);
    bool Fault = false;
    // A fault is any event added since Before whose What is "dr7"; whether one appeared must agree
    // with Dr7WriteFaults for the written value.
    for (size_t I = Before; I < M.GetTrace().Events().size(); I++) Fault |= M.GetTrace().Events()[I].What == "dr7";
    EXPECT_EQ(Fault, Dr7WriteFaults(Written));
    M.RegisterWrite(HostRegisterDr7, 0x2000420);
  }
}

// IoBreakpointHit returns the number of the breakpoint a port access hits, or nothing. 8 sets CR4
// bit 3 (DE). With a 1-byte LEN, an OUT of 4 bytes at 0x99CC covers 0x99CC..0x99CF, so DR2 =
// 0x99CF hits and 0x99D0 misses. With LEN2 = 2, DR2 = 0x99CD aligns down to 0x99CC and covers only
// 0x99CC..0x99CD, so a 1-byte access at 0x99CE misses.
TEST(Machine, AnIoBreakpointTrapsAsTheProcessorDecides) {
  constexpr uint64_t Armed = 0x2000420;  // G2, R/W2 = 10b, LEN2 = 1 byte
  struct Case {
    const char *Name;
    uint64_t Cr4, Dr7, Dr2, Dr3;
    uint16_t Port;
    unsigned Width;
    std::optional<unsigned> Hit;
  };
  const Case Cases[] = {
      {"armed", 8, Armed, 0x99CC, 0, 0x99CC, 4, 2},
      {"CR4.DE clear", 0, Armed, 0x99CC, 0, 0x99CC, 4, std::nullopt},
      {"L2 alone enables it", 8, 0x2000410, 0x99CC, 0, 0x99CC, 4, 2},
      {"neither L2 nor G2", 8, 0x2000400, 0x99CC, 0, 0x99CC, 4, std::nullopt},
      {"R/W2 = 11b is a data breakpoint", 8, 0x3000420, 0x99CC, 0, 0x99CC, 4, std::nullopt},
      {"R/W2 = 01b", 8, 0x1000420, 0x99CC, 0, 0x99CC, 4, std::nullopt},
      {"a byte the OUT covers", 8, Armed, 0x99CF, 0, 0x99CC, 4, 2},
      {"the byte past the OUT", 8, Armed, 0x99D0, 0, 0x99CC, 4, std::nullopt},
      {"a byte the IN does not cover", 8, Armed, 0x99CD, 0, 0x99CC, 1, std::nullopt},
      {"LEN2 = 4 bytes aligns DR2 down", 8, Armed | 0xC000000, 0x99CF, 0, 0x99CC, 1, 2},
      {"LEN2 = 2 bytes", 8, Armed | 0x4000000, 0x99CD, 0, 0x99CE, 1, std::nullopt},
      {"only the port bits of DR2 count", 8, Armed, 0xFFFF0000000099CC, 0, 0x99CC, 1, 2},
      {"breakpoint 3", 8, 0x20000080, 0, 0x80, 0x80, 1, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    CpuState Cpu;
    Cpu.Cr4 = C.Cr4;
    Cpu.Dr7 = C.Dr7;
    Cpu.Dr2 = C.Dr2;
    Cpu.Dr3 = C.Dr3;
    EXPECT_EQ(IoBreakpointHit(Cpu, C.Port, C.Width), C.Hit);
  }
}

// The OUT must reach the latch before the trap is reported, and an uncaught trap adds an Error
// named "debug-exception" after the PortWrite.
TEST(Machine, TheTrappedAccessHappensFirstAndAnUncaughtTrapIsADebugException) {
  Machine M;
  Latch L;
  M.Ports().Attach(0x99CC, 1, L);
  M.Cpu().Cr4 = 8;
  M.Cpu().Dr2 = 0x99CC;
  M.Cpu().Dr7 = 0x2000420;
  M.IoWrite(0x99CC, 1, 0x5A);
  const auto &E = M.GetTrace().Events();
  ASSERT_EQ(E.size(), 2u);
  EXPECT_EQ(E[0].Kind, EventKind::PortWrite);
  EXPECT_EQ(L.Value, 0x5Au) << "the OUT reached the port";
  EXPECT_EQ(E[1].Kind, EventKind::Error);
  EXPECT_EQ(E[1].What, "debug-exception");
  EXPECT_NE(E[1].Text.find("I/O breakpoint 2"), std::string::npos) << E[1].Text;

  bool Trapped = false;
  // The hook returns its last argument, so a trapped read both sets Trapped and counts as caught;
  // only the PortRead is then added, which makes 3 events with no new error.
  M.SetDebuggerHook([&](uint32_t, uint32_t, uint32_t, bool T) { return Trapped = T; });
  M.IoRead(0x99CC, 1);
  EXPECT_TRUE(Trapped);
  EXPECT_EQ(E.size(), 3u) << "a caught trap is no error";
}

}  // namespace
}  // namespace emu
