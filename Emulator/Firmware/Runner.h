// Runs firmware work (module entry points, dispatch, fixture steps) on a stack inside the low
// arena, as on the board: a module that hands the address of a local buffer to hardware names
// memory below 4 GiB that the machine can reach. The work runs on a thread whose stack is carved
// from the arena (with an inaccessible guard page below it); the caller waits for it, so there is
// never more than one thread running firmware code.
#pragma once
#include <cstdint>
#include <functional>

#include "Firmware/LowMemory.h"

namespace emu {

class Runner {
 public:
  static constexpr uint64_t DefaultStackSize = 8ull << 20;

  Runner(LowMemory &Arena, uint64_t StackSize = DefaultStackSize);
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Runs Body to completion on the low stack and returns when it is done. Whatever Body throws
  // (emu::MachineStopped for a halted machine, or any other exception) is rethrown here, after
  // the thread has ended; the runner stays usable for later runs. Called from code already on
  // the low stack, Body runs directly.
  void Run(const std::function<void()> &Body);

  // Whether the calling code runs on a runner's low stack.
  static bool OnLowStack();
  uint64_t StackBottom() const { return mStackBottom; }
  uint64_t StackSize() const { return mStackSize; }

 private:
  uint64_t mGuard;
  uint64_t mStackBottom;
  uint64_t mStackSize;
};

}  // namespace emu
