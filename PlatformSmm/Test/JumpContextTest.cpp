// SetJump and LongJump on the host, as the SMM driver's entry uses them: the first return gives 0,
// the resumption gives LongJump's value, and the caller finds its non-volatile registers, its
// stack pointer and MXCSR as they were when SetJump saved them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "JumpContext.h"

namespace {

// What the probe loads before SetJump and what it finds after the resumption.
struct JumpProbe {
  uint64_t In[8];            // RBX, RBP, RDI, RSI, R12, R13, R14, R15
  uint8_t XmmIn[10][16];     // XMM6..XMM15
  uint32_t MxCsrIn;
  uint32_t MxCsrOut;
  uint64_t Out[8];
  uint8_t XmmOut[10][16];
  uint64_t RspAtCall;        // stack pointer at the call of SetJump
  uint64_t RspAfter;         // stack pointer after the resumption
  uint64_t FirstReturn;
  uint64_t SecondReturn;
  uint64_t ResumeAddress;    // the instruction after the call of SetJump
};
static_assert(offsetof(JumpProbe, XmmIn) == 64 && offsetof(JumpProbe, MxCsrIn) == 224 &&
                  offsetof(JumpProbe, MxCsrOut) == 228 && offsetof(JumpProbe, Out) == 232 &&
                  offsetof(JumpProbe, XmmOut) == 296 && offsetof(JumpProbe, RspAtCall) == 456 &&
                  offsetof(JumpProbe, RspAfter) == 464 && offsetof(JumpProbe, FirstReturn) == 472 &&
                  offsetof(JumpProbe, SecondReturn) == 480 && offsetof(JumpProbe, ResumeAddress) == 488,
              "offsets the probe's assembly uses");

// RunJumpProbe(Context, Probe), host calling convention: loads the probe's values, calls SetJump;
// on its first return overwrites every register of the set, moves the stack pointer and calls
// LongJump(Context, all ones); on the resumption stores what it finds. Restores the host's own
// registers and MXCSR before returning.
extern "C" void RunJumpProbe(JUMP_CONTEXT *Context, JumpProbe *Probe);
__asm__(
    ".text\n"
    ".p2align 4\n"
    "RunJumpProbe:\n"
    "  pushq %rbx\n  pushq %rbp\n  pushq %r12\n  pushq %r13\n  pushq %r14\n  pushq %r15\n"
    // 32 bytes shadow space, then context, probe, saved and scratch MXCSR; keeps 16-byte alignment.
    "  subq $88, %rsp\n"
    "  movq %rdi, 32(%rsp)\n"
    "  movq %rsi, 40(%rsp)\n"
    "  stmxcsr 48(%rsp)\n"
    "  movq %rsi, %rax\n"
    "  ldmxcsr 224(%rax)\n"
    "  movdqu 64(%rax), %xmm6\n  movdqu 80(%rax), %xmm7\n  movdqu 96(%rax), %xmm8\n"
    "  movdqu 112(%rax), %xmm9\n  movdqu 128(%rax), %xmm10\n  movdqu 144(%rax), %xmm11\n"
    "  movdqu 160(%rax), %xmm12\n  movdqu 176(%rax), %xmm13\n  movdqu 192(%rax), %xmm14\n"
    "  movdqu 208(%rax), %xmm15\n"
    "  movq 0(%rax), %rbx\n  movq 8(%rax), %rbp\n  movq 16(%rax), %rdi\n  movq 24(%rax), %rsi\n"
    "  movq 32(%rax), %r12\n  movq 40(%rax), %r13\n  movq 48(%rax), %r14\n  movq 56(%rax), %r15\n"
    "  movq %rsp, 456(%rax)\n"
    "  leaq 1f(%rip), %rdx\n"
    "  movq %rdx, 488(%rax)\n"
    "  movq 32(%rsp), %rcx\n"
    "  call SetJump\n"
    "1:\n"
    "  movq 40(%rsp), %r11\n"
    "  testq %rax, %rax\n"
    "  jnz 2f\n"
    "  movq %rax, 472(%r11)\n"
    "  movabsq $0x5A5A5A5A5A5A5A5A, %rbx\n"
    "  movq %rbx, %rbp\n  movq %rbx, %rdi\n  movq %rbx, %rsi\n"
    "  movq %rbx, %r12\n  movq %rbx, %r13\n  movq %rbx, %r14\n  movq %rbx, %r15\n"
    "  pcmpeqd %xmm6, %xmm6\n  pcmpeqd %xmm7, %xmm7\n  pcmpeqd %xmm8, %xmm8\n  pcmpeqd %xmm9, %xmm9\n"
    "  pcmpeqd %xmm10, %xmm10\n  pcmpeqd %xmm11, %xmm11\n  pcmpeqd %xmm12, %xmm12\n"
    "  pcmpeqd %xmm13, %xmm13\n  pcmpeqd %xmm14, %xmm14\n  pcmpeqd %xmm15, %xmm15\n"
    "  movl $0x1F80, 56(%rsp)\n"
    "  ldmxcsr 56(%rsp)\n"
    "  movq 32(%rsp), %rcx\n"
    "  movq $-1, %rdx\n"
    "  subq $256, %rsp\n"
    "  call LongJump\n"
    "  ud2\n"
    "2:\n"
    "  movq %rax, 480(%r11)\n"
    "  movq %rbx, 232(%r11)\n  movq %rbp, 240(%r11)\n  movq %rdi, 248(%r11)\n  movq %rsi, 256(%r11)\n"
    "  movq %r12, 264(%r11)\n  movq %r13, 272(%r11)\n  movq %r14, 280(%r11)\n  movq %r15, 288(%r11)\n"
    "  movdqu %xmm6, 296(%r11)\n  movdqu %xmm7, 312(%r11)\n  movdqu %xmm8, 328(%r11)\n"
    "  movdqu %xmm9, 344(%r11)\n  movdqu %xmm10, 360(%r11)\n  movdqu %xmm11, 376(%r11)\n"
    "  movdqu %xmm12, 392(%r11)\n  movdqu %xmm13, 408(%r11)\n  movdqu %xmm14, 424(%r11)\n"
    "  movdqu %xmm15, 440(%r11)\n"
    "  stmxcsr 228(%r11)\n"
    "  movq %rsp, 464(%r11)\n"
    "  ldmxcsr 48(%rsp)\n"
    "  addq $88, %rsp\n"
    "  popq %r15\n  popq %r14\n  popq %r13\n  popq %r12\n  popq %rbp\n  popq %rbx\n"
    "  ret\n");

struct RegisterSet {
  const char *Name;
  uint64_t Seed;    // the general registers get Seed * (n + 1), the XMM bytes Seed's low byte + n
  uint32_t MxCsr;   // exceptions masked, with a rounding mode
};

void PrintTo(const RegisterSet &Set, std::ostream *Out) { *Out << Set.Name; }

class JumpContextTest : public testing::TestWithParam<RegisterSet> {};

TEST_P(JumpContextTest, ResumesAfterSetJumpWithTheSavedRegisters) {
  const RegisterSet &Set = GetParam();
  JumpProbe Probe;
  std::memset(&Probe, 0xEE, sizeof Probe);
  for (unsigned Index = 0; Index < 8; Index++) Probe.In[Index] = Set.Seed * (Index + 1);
  for (unsigned Index = 0; Index < sizeof Probe.XmmIn; Index++) {
    reinterpret_cast<uint8_t *>(Probe.XmmIn)[Index] = uint8_t(Set.Seed + Index);
  }
  Probe.MxCsrIn = Set.MxCsr;
  // On a 16-byte boundary, so the XMM area (at offset 84) is not: its moves must not need one.
  alignas(16) JUMP_CONTEXT ContextStorage;
  JUMP_CONTEXT *Context = &ContextStorage;

  RunJumpProbe(Context, &Probe);

  EXPECT_EQ(Probe.FirstReturn, 0u);
  EXPECT_EQ(Probe.SecondReturn, ~0ull);
  EXPECT_EQ(Probe.RspAfter, Probe.RspAtCall);
  EXPECT_EQ(std::memcmp(Probe.Out, Probe.In, sizeof Probe.In), 0);
  EXPECT_EQ(std::memcmp(Probe.XmmOut, Probe.XmmIn, sizeof Probe.XmmIn), 0);
  EXPECT_EQ(Probe.MxCsrOut, Set.MxCsr);

  // The context holds the state in its documented order.
  const uint64_t Saved[] = {Context->Rbx, Context->Rbp, Context->Rdi, Context->Rsi,
                            Context->R12, Context->R13, Context->R14, Context->R15};
  EXPECT_EQ(std::memcmp(Saved, Probe.In, sizeof Saved), 0);
  EXPECT_EQ(Context->Rsp, Probe.RspAtCall);
  EXPECT_EQ(Context->Rip, Probe.ResumeAddress);
  EXPECT_EQ(Context->MxCsr, Set.MxCsr);
  EXPECT_EQ(std::memcmp(Context->Xmm, Probe.XmmIn, sizeof Probe.XmmIn), 0);
}

INSTANTIATE_TEST_SUITE_P(RegisterSets, JumpContextTest,
                         testing::Values(RegisterSet{"RoundToZero", 0x0101010101010101ull, 0x7F80},
                                         RegisterSet{"RoundDownFlushToZero", 0x8877665544332211ull, 0xBF80}),
                         [](const testing::TestParamInfo<RegisterSet> &Info) { return Info.param.Name; });

// The way the entry point uses the pair from compiled code: each LongJump resumes at the same
// SetJump, which returns the value passed.
TEST(JumpContext, EachLongJumpReturnsItsValueFromTheSameSetJump) {
  const UINTN Values[] = {1, 0x8000000000000000ull, ~(UINTN)0};
  static JUMP_CONTEXT Context;
  static volatile unsigned Resumptions;
  static UINTN Seen[3];
  Resumptions = 0;
  UINTN Result = SetJump(&Context);
  if (Result != 0) {
    Seen[Resumptions] = Result;
    Resumptions = Resumptions + 1;
  }
  if (Resumptions < 3) {
    LongJump(&Context, Values[Resumptions]);
  }
  EXPECT_EQ(Seen[0], Values[0]);
  EXPECT_EQ(Seen[1], Values[1]);
  EXPECT_EQ(Seen[2], Values[2]);
}

}  // namespace
