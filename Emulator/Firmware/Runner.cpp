#include "Firmware/Runner.h"

#include <sys/mman.h>

#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "the runner switches stacks the x86-64 way"
#endif

// Calls Entry(Argument) with the stack pointer at Top and returns when Entry returns, back on the
// caller's stack. The frame pointer keeps the caller's stack, and the unwind rules say so, so a
// backtrace from the low stack continues into the caller. Nothing may be thrown out of Entry.
extern "C" __attribute__((visibility("hidden"))) void EmuCallOnStack(void (*Entry)(void *), void *Argument,
                                                                     void *Top);
asm(R"(
  .text
  .globl EmuCallOnStack
  .hidden EmuCallOnStack
  .type EmuCallOnStack, @function
EmuCallOnStack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rdx, %rsp
  andq $-16, %rsp
  movq %rdi, %rax
  movq %rsi, %rdi
  callq *%rax
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  retq
  .cfi_endproc
  .size EmuCallOnStack, .-EmuCallOnStack
)");

namespace emu {

namespace {

constexpr uint64_t PageSize = 4096;
thread_local bool tOnLowStack = false;

struct Job {
  const std::function<void()> *Body;
  std::exception_ptr Failure;
#if defined(__SANITIZE_ADDRESS__)
  const void *CallerStack = nullptr;
  size_t CallerStackSize = 0;
#endif
};

// Runs on the low stack: the job, keeping what it throws for the caller.
void RunJob(void *Data) {
  auto *J = static_cast<Job *>(Data);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &J->CallerStack, &J->CallerStackSize);
#endif
  try {
    (*J->Body)();
  } catch (...) {
    J->Failure = std::current_exception();
  }
#if defined(__SANITIZE_ADDRESS__)
  // The low stack's frames end here; the sanitizer drops its record of them.
  __sanitizer_start_switch_fiber(nullptr, J->CallerStack, J->CallerStackSize);
#endif
}

}  // namespace

Runner::Runner(LowMemory &Arena, uint64_t StackSize) {
  mStackSize = (StackSize + PageSize - 1) & ~(PageSize - 1);
  mGuard = reinterpret_cast<uint64_t>(Arena.Carve(mStackSize + PageSize, PageSize, "firmware stack"));
  mStackBottom = mGuard + PageSize;
  // An overflowing stack faults on the guard instead of running into whatever lies below.
  mprotect(reinterpret_cast<void *>(mGuard), PageSize, PROT_NONE);
}

Runner::~Runner() { mprotect(reinterpret_cast<void *>(mGuard), PageSize, PROT_READ | PROT_WRITE); }

bool Runner::OnLowStack() { return tOnLowStack; }

void Runner::Run(const std::function<void()> &Body) {
  if (tOnLowStack) {
    Body();
    return;
  }
  // The calling thread moves to the low stack and back: no thread to start or to wait for.
  Job J{&Body, nullptr};
  tOnLowStack = true;
#if defined(__SANITIZE_ADDRESS__)
  void *FakeStack = nullptr;
  __sanitizer_start_switch_fiber(&FakeStack, reinterpret_cast<void *>(mStackBottom), mStackSize);
#endif
  EmuCallOnStack(RunJob, &J, reinterpret_cast<void *>(mStackBottom + mStackSize));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(FakeStack, nullptr, nullptr);
#endif
  tOnLowStack = false;
  if (J.Failure) {
    std::rethrow_exception(J.Failure);
  }
}

}  // namespace emu
