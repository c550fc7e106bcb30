/*
 * Drives the four by-width accessors against an emulated machine through a shared table, so every
 * check runs for port and memory, read and write. Each valid width code, and the same code with
 * 0x80 added, must make exactly one device access of 1, 2 or 4 bytes at the expected offset. A
 * refused code must halt with that accessor's own post code. When the halt is bypassed, the call
 * must return without any device access and leave the caller's buffer untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ModuleMachine.h"
#include "LowLevel.h"

namespace {

// The port lands at offset 5 of the probe attached at 0x3F8, and the register at offset 0x10 of
// the window at 0xFED40000; the offset check in the first test relies on both.
constexpr uint16_t kUartStatusPort = 0x3FD;
constexpr uint64_t kMmioRegister = 0xFED40010;

struct Accessor {
  const char *Name;
  bool Io;  // port space, else memory
  bool Reads;
  // The post code the halt must report when this accessor refuses a width; each accessor has its
  // own.
  uint32_t PostCode;
  std::function<void(UINT32 Width, VOID *Value)> Call;
};

const Accessor kAccessors[] = {
    {"IoReadByWidth", true, true, 0x10133, [](UINT32 W, VOID *V) { IoReadByWidth(W, kUartStatusPort, V); }},
    {"IoWriteByWidth", true, false, 0x10170, [](UINT32 W, VOID *V) { IoWriteByWidth(W, kUartStatusPort, V); }},
    {"MemReadByWidth", false, true, 0x10314, [](UINT32 W, VOID *V) { MemReadByWidth(W, kMmioRegister, V); }},
    {"MemWriteByWidth", false, false, 0x10355, [](UINT32 W, VOID *V) { MemWriteByWidth(W, kMmioRegister, V); }},
};

class ByWidthAccess : public ::testing::Test {
 protected:
  ByWidthAccess() {
    M.Machine.Ports().Attach(0x3F8, 8, Port);
    M.Machine.Memory().Attach(0xFED40000, 0x1000, Mmio);
  }
  ModuleMachine M;
  Probe Port;
  Probe Mmio;
};

TEST_F(ByWidthAccess, EachWidthCodeAndItsAliasMakeOneAccessOfExactlyThatWidth) {
  // Pairs of width code and expected byte count: code 3 means 4 bytes, and adding 0x80 keeps the
  // same width.
  const std::pair<UINT32, unsigned> Widths[] = {{1, 1}, {2, 2}, {3, 4}, {0x81, 1}, {0x82, 2}, {0x83, 4}};
  for (const Accessor &A : kAccessors) {
    for (const auto &[Code, Bytes] : Widths) {
      SCOPED_TRACE(std::string(A.Name) + " width code " + std::to_string(Code));
      Probe &Target = A.Io ? Port : Mmio;
      Target.Accesses = 0;
      M.Machine.GetTrace().Clear();
      // The first four bytes hold 0x11223344 in little-endian order, followed by 0xCC guards. A
      // write must send the low Bytes of it, and a read may replace only those bytes.
      UINT8 Buffer[8] = {0x44, 0x33, 0x22, 0x11, 0xCC, 0xCC, 0xCC, 0xCC};
      A.Call(Code, Buffer);

      ASSERT_EQ(Target.Accesses, 1u);
      EXPECT_EQ(Target.Last.Width, Bytes);
      EXPECT_EQ(Target.Last.Offset, A.Io ? 5u : 0x10u);
      const auto &Events = M.Machine.GetTrace().Events();
      ASSERT_EQ(Events.size(), 1u);
      EXPECT_EQ(Events[0].Width, Bytes);
      // A mask of the low Bytes bytes, for example (1 << 16) - 1 = 0xFFFF for 2. Width 4 is
      // special-cased because shifting a 32-bit value by 32 is undefined.
      const uint32_t Mask = Bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * Bytes)) - 1;
      if (A.Reads) {
        // Only the accessed width of the caller's buffer changes.
        UINT8 Expected[8] = {0x44, 0x33, 0x22, 0x11, 0xCC, 0xCC, 0xCC, 0xCC};
        // The probe always answers 0x89ABCDEF, so a 2-byte read must leave the buffer as EF CD 22
        // 11 CC CC CC CC.
        const uint32_t Read = 0x89ABCDEFu & Mask;
        std::memcpy(Expected, &Read, Bytes);
        EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof Buffer), 0);
      } else {
        // For example, width 1 must send 0x44, and width 2 must send 0x3344.
        EXPECT_EQ(Target.Last.Value, 0x11223344u & Mask);
      }
    }
  }
}

TEST_F(ByWidthAccess, RefusedWidthHaltsWithTheAccessorsPostCode) {
  for (const Accessor &A : kAccessors) {
    SCOPED_TRACE(A.Name);
    UINT32 Value = 0;
    try {
      // Every accessor refuses width code 4. The halt ends by throwing MachineStopped, so reaching
      // the next line means the call returned.
      A.Call(4, &Value);
      ADD_FAILURE() << "returned from a halt that was not bypassed";
    } catch (const emu::MachineStopped &Stop) {
      EXPECT_EQ(Stop.Code, A.PostCode);
    }
    EXPECT_EQ(Port.Accesses + Mmio.Accesses, 0u);
  }
}

TEST_F(ByWidthAccess, BypassedHaltReturnsWithoutAnyAccess) {
  // A nonzero answer makes the halt return instead of stopping the machine.
  M.Machine.Cpu().HaltBypassAnswer = 1;
  for (const Accessor &A : kAccessors) {
    // All of these codes are refused, including 0, 0x80, 0x84, 0x101 and all ones.
    for (UINT32 Code : {0u, 4u, 0x80u, 0x84u, 0x101u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(A.Name) + " width code " + std::to_string(Code));
      M.Machine.GetTrace().Clear();
      UINT8 Buffer[4] = {0xCC, 0xCC, 0xCC, 0xCC};
      A.Call(Code, Buffer);

      const auto &Events = M.Machine.GetTrace().Events();
      // The trace may hold only the halt's writes: first to port 0xE0, then the accessor's post
      // code to port 0x80. No device access may follow.
      ASSERT_EQ(Events.size(), 2u) << "only the halt's two entry writes";
      EXPECT_EQ(Events[0].Address, 0xE0u);
      EXPECT_EQ(Events[1].Address, 0x80u);
      EXPECT_EQ(Events[1].Value, A.PostCode);
      EXPECT_EQ(Port.Accesses + Mmio.Accesses, 0u);
      for (UINT8 Byte : Buffer) {
        EXPECT_EQ(Byte, 0xCC);
      }
    }
  }
}

}  // namespace
