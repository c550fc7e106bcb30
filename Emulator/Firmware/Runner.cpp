/*
 * Runs a body of work on a separate thread whose stack is a page-rounded region carved from the
 * low arena above a PROT_NONE guard page, and waits for it to end. A thread-local flag marks code
 * running on that stack, so a nested Run executes inline instead of starting a second thread on
 * the same stack. Whatever the body throws is caught on the worker thread and rethrown to the
 * caller after the join.
 */
#include "Firmware/Runner.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

constexpr uint64_t PageSize = 4096;
thread_local bool tOnLowStack = false;

struct Job {
  const std::function<void()> *Body;
  std::exception_ptr Failure;
};

void *RunJob(void *Data) {
  auto *J = static_cast<Job *>(Data);
  tOnLowStack = true;
  try {
    (*J->Body)();
  } catch (...) {
    J->Failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Runner::Runner(LowMemory &Arena, uint64_t StackSize) {
  // Rounds up to whole pages: 10000 bytes become 12288, three pages.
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
  Job J{&Body, nullptr};
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  int Error = pthread_attr_setstack(&Attributes, reinterpret_cast<void *>(mStackBottom), mStackSize);
  pthread_t Thread;
  if (Error == 0) {
    Error = pthread_create(&Thread, &Attributes, RunJob, &J);
  }
  pthread_attr_destroy(&Attributes);
  if (Error != 0) {
    throw std::runtime_error(std::string("cannot start the firmware thread: ") + std::strerror(Error));
  }
  pthread_join(Thread, nullptr);
  if (J.Failure) {
    std::rethrow_exception(J.Failure);
  }
}

}  // namespace emu
