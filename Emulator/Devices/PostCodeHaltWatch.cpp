/*
 * Recognises the post-code halt pattern on port 0x80 and stops the machine. PostCodeScrollCycle
 * computes the six windows that follow a code. OnWrite keeps the latest seven consecutive 4-byte
 * writes and checks the six newest against the cycle of the oldest. PostCodePorts attaches both
 * ports and routes each port-0x80 write to the watch, and DescribePostCode formats a code for
 * messages.
 */
#include "PostCodeHaltWatch.h"

#include <cstdio>

#include "Machine/Machine.h"

namespace emu {

namespace {

std::string Hex(uint32_t Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%0*X", Digits, Value);
  return Text;
}

// Count must lie in 1..63; the callers here pass 8 to 48.
uint64_t RotateLeft(uint64_t Value, unsigned Count) { return (Value << Count) | (Value >> (64 - Count)); }

}  // namespace

std::array<uint32_t, 6> PostCodeScrollCycle(uint32_t Code) {
  // 0xDEAD in bits 63:48, the code in 47:16; each window is the low half after 8 more bits of
  // rotation.
  const uint64_t Pattern = (0xFFFFDEAD00000000ull | Code) << 16;
  std::array<uint32_t, 6> Cycle{};
  for (unsigned Step = 0; Step < Cycle.size(); Step++) {
    // For code 0x00070268 the first window is 0x680000DE, and the sixth, after 48 bits, is the
    // code itself.
    Cycle[Step] = static_cast<uint32_t>(RotateLeft(Pattern, 8 * (Step + 1)));
  }
  return Cycle;
}

std::string DescribePostCode(uint32_t Code) {
  const uint32_t Library = Code >> 16;
  std::string Name;
  switch (Library) {
    case 1: Name = "low-level access"; break;
    case 7: Name = "early-heap list"; break;
    case 9: Name = "S3 hand-off"; break;
    default: Name = "library " + Hex(Library, 4); break;
  }
  return Hex(Code, 8) + " (" + Name + ", place " + Hex(Code & 0xFFFF, 4) + ")";
}

void PostCodeHaltWatch::OnWrite(const PostCodeWrite &Write) {
  // A byte or word write, such as debug text, breaks the run.
  if (Write.Width != 4) {
    mCount = 0;
    return;
  }
  // When the array is full, shifting left drops the oldest write.
  if (mCount == mRecent.size()) {
    for (unsigned Index = 1; Index < mRecent.size(); Index++) {
      mRecent[Index - 1] = mRecent[Index];
    }
    mCount--;
  }
  mRecent[mCount++] = Write.Value;
  if (mCount < mRecent.size()) {
    return;
  }
  const uint32_t Code = mRecent[0];
  const auto Cycle = PostCodeScrollCycle(Code);
  for (unsigned Step = 0; Step < Cycle.size(); Step++) {
    if (mRecent[Step + 1] != Cycle[Step]) {
      return;
    }
  }
  // Reset before Stop, which throws, so the next run starts with no writes kept.
  mCount = 0;
  mMachine.Stop(Code, "halted with post code " + Hex(Code, 8));
}

PostCodePorts::PostCodePorts(Machine &M) : Watch(M), mMachine(M) {
  M.Ports().Attach(PostCodePort80::kPort, 1, Port80);
  M.Ports().Attach(PostCodePortE0::kPort, 1, PortE0);
  // Only port 0x80 writes reach the watch.
  Port80.AddListener([this](const PostCodeWrite &Write) { Watch.OnWrite(Write); });
}

PostCodePorts::~PostCodePorts() {
  mMachine.Ports().Detach(Port80);
  mMachine.Ports().Detach(PortE0);
}

}  // namespace emu
