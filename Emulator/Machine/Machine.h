// The emulated board's machine: port space and physical-memory space with devices attached by
// range, the processor's registers, a virtual clock and the trace. Module code reaches it only
// through the hardware seam (HostSeam()).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device.h"
#include "Trace.h"

struct HOST_SEAM;  // Library/LowLevel/Seam/HostSeamTable.h

namespace emu {

// Thrown when the machine stops (a post-code halt recognised, or a fatal emulator condition).
// It unwinds module frames, which hold no objects with destructors, back to the runner.
struct MachineStopped : std::runtime_error {
  MachineStopped(uint32_t PostCode, std::string Why) : std::runtime_error(std::move(Why)), Code(PostCode) {}
  uint32_t Code;
};

class Bus {
 public:
  struct Range {
    uint64_t Base;
    uint64_t Size;
    Device *Dev;
  };
  void Attach(uint64_t Base, uint64_t Size, Device &Dev);
  void Detach(Device &Dev);
  // The device covering [Address, Address + Width), or nullptr.
  const Range *Find(uint64_t Address) const;
  const std::vector<Range> &Ranges() const { return mRanges; }

 private:
  std::vector<Range> mRanges;
};

// Processor state the modules can observe.
struct CpuState {
  std::map<uint32_t, uint64_t> Msrs;
  uint64_t Dr2 = 0, Dr3 = 0, Dr7 = 0x400, Cr4 = 0;
  uint16_t HaltBypassAnswer = 0;
  uint64_t IdtBase = 0;
  uint64_t TscStart = 0;  // counter value at virtual time 0
  uint64_t PauseNs = 1000000;  // virtual time one pause hint lets pass (see CpuConfig.h)
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  Bus &Ports() { return mPorts; }
  Bus &Memory() { return mMemory; }
  CpuState &Cpu() { return mCpu; }
  Trace &GetTrace() { return mTrace; }

  // Virtual clock in nanoseconds; the time-stamp counter runs at TscHz on it. Each counter read
  // lets 1 ns pass, each pause hint CpuState::PauseNs.
  uint64_t NowNs() const { return mNowNs; }
  void Advance(uint64_t Ns) { mNowNs += Ns; }
  static constexpr uint64_t TscHz = 1000000000;  // one tick per virtual nanosecond

  // Accesses as the seam makes them (width in bytes). Memory outside every device range is the
  // host's own memory (the low arena that the firmware faces hand out), accessed directly.
  uint32_t IoRead(uint16_t Port, unsigned Width);
  void IoWrite(uint16_t Port, unsigned Width, uint32_t Value);
  uint32_t MemRead(uint64_t Address, unsigned Width);
  void MemWrite(uint64_t Address, unsigned Width, uint32_t Value);
  uint64_t MsrRead(uint32_t Index);
  void MsrWrite(uint32_t Index, uint64_t Value);
  uint64_t RegisterRead(uint32_t Register);
  void RegisterWrite(uint32_t Register, uint64_t Value);
  uint64_t TscRead();
  void Pause();
  uint16_t HaltBypassQuery(uint32_t Code);
  void DebuggerOut(uint32_t Command, uint32_t Address, uint32_t Count);

  // Hooks for devices that watch processor-level events (the hardware debugger, halt detection).
  using DebuggerHook = std::function<bool(uint32_t Command, uint32_t Address, uint32_t Count)>;
  void SetDebuggerHook(DebuggerHook Hook) { mDebuggerHook = std::move(Hook); }
  using MsrHook = std::function<bool(uint32_t Index, uint64_t &Value, bool Write)>;

  // Which memory the host may touch directly (the low arena); other addresses without a device
  // are traced as errors and read as all ones.
  void SetDirectMemory(uint64_t Base, uint64_t Size) {
    mDirectBase = Base;
    mDirectSize = Size;
  }

  // The seam table handed to module images (Context = this machine).
  HOST_SEAM *HostSeam() { return mSeam.get(); }

  // Stops the machine: records the halt and throws MachineStopped.
  [[noreturn]] void Stop(uint32_t PostCode, const std::string &Why);

 private:
  void TraceAccess(EventKind Kind, unsigned Width, uint64_t Address, uint64_t Value, const std::string &Who);

  Bus mPorts;
  Bus mMemory;
  CpuState mCpu;
  Trace mTrace;
  uint64_t mNowNs = 0;
  uint64_t mDirectBase = 0, mDirectSize = 0;
  DebuggerHook mDebuggerHook;
  std::unique_ptr<HOST_SEAM> mSeam;
};

}  // namespace emu
