#include "Machine/Machine.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

class Latch : public Device {
 public:
  std::string Name() const override { return "latch"; }
  bool AcceptsWidth(uint64_t, unsigned Width) const override { return Width == 1; }
  uint32_t Read(uint64_t, unsigned) override { return Value; }
  void Write(uint64_t, unsigned, uint32_t V) override { Value = V; }
  uint32_t Value = 0;
};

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

TEST(Machine, UnmappedMemoryReadsAllOnesAndIsTraced) {
  Machine M;
  EXPECT_EQ(M.MemRead(0xFED00000, 2), 0xFFFFu);
  EXPECT_EQ(M.GetTrace().Events().front().Kind, EventKind::Error);
}

}  // namespace
}  // namespace emu
