// The emulated board's machine: port space and physical-memory space with devices attached by
// range, the processor's registers, a virtual clock and the trace. Module code reaches it only
// through the hardware seam (HostSeam()).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  //
  // A memory access reaches a device as the processor issues it to device memory: one access per
  // dword it touches, aligned, with the bytes of the access inside that dword enabled. A 2-byte
  // read at 0x...35 reaches the device as bytes 1..2 of the dword at 0x...34; a 4-byte read there
  // as bytes 1..3 of that dword, then byte 0 of the next. The device serves each piece as an access
  // of its enabled bytes (Device::Read at the first enabled byte, Width = how many). MemRead64 and
  // MemWrite64 are 8-byte accesses, such as a copy's 8-byte moves.
  //
  // I/O accesses are checked against the I/O breakpoints after they complete (DebugRegisters.h).
  uint32_t IoRead(uint16_t Port, unsigned Width);
  void IoWrite(uint16_t Port, unsigned Width, uint32_t Value);
  uint32_t MemRead(uint64_t Address, unsigned Width) { return uint32_t(MemAccess(Address, Width, false, 0)); }
  void MemWrite(uint64_t Address, unsigned Width, uint32_t Value) { MemAccess(Address, Width, true, Value); }
  uint64_t MemRead64(uint64_t Address) { return MemAccess(Address, 8, false, 0); }
  void MemWrite64(uint64_t Address, uint64_t Value) { MemAccess(Address, 8, true, Value); }
  uint64_t MsrRead(uint32_t Index);
  void MsrWrite(uint32_t Index, uint64_t Value);
  uint64_t RegisterRead(uint32_t Register);
  void RegisterWrite(uint32_t Register, uint64_t Value);
  uint64_t TscRead();
  void Pause();
  uint16_t HaltBypassQuery(uint32_t Code);
  // The debugger hand-over: a 32-bit OUT of Address (EAX) to port Command & 0xFFFF, with Command in
  // EDX and Count in EBX. The write happens; an I/O breakpoint on the port then traps.
  void DebuggerOut(uint32_t Command, uint32_t Address, uint32_t Count);

  // The external debugger: called for every hand-over OUT and for every I/O breakpoint trap, with
  // EDX, EAX and EBX as the OUT left them (a plain IN or OUT: its port, its value, 0) and whether
  // the breakpoint trapped. Returns true when the debugger caught the trap. A trap nobody catches
  // is a debug exception the firmware has no handler for: a trace error naming the module.
  using DebuggerHook = std::function<bool(uint32_t Command, uint32_t Address, uint32_t Count, bool Trapped)>;
  void SetDebuggerHook(DebuggerHook Hook) { mDebuggerHook = std::move(Hook); }

  // Runs Watch with the MSR's value (0 when absent) after each write of the MSR and whenever the
  // processor's state is replaced (ApplyCpuConfig). Returns an id for UnwatchMsr.
  using MsrWatch = std::function<void(uint64_t Value)>;
  size_t WatchMsr(uint32_t Index, MsrWatch Watch);
  void UnwatchMsr(size_t Id);
  // Tells every watch the current MSR values (after the whole MSR file changed).
  void MsrsReplaced();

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
  uint64_t MemAccess(uint64_t Address, unsigned Width, bool Write, uint64_t Value);
  void RefusedWidth(const Bus::Range &R, uint64_t Address, unsigned Width, bool Write);
  // After an I/O access: the debug exception of an I/O breakpoint it triggers.
  void CheckIoBreakpoint(uint16_t Port, unsigned Width, uint32_t Value, bool Write);

  Bus mPorts;
  Bus mMemory;
  CpuState mCpu;
  Trace mTrace;
  uint64_t mNowNs = 0;
  uint64_t mDirectBase = 0, mDirectSize = 0;
  DebuggerHook mDebuggerHook;
  struct HandOverRegisters {
    uint32_t Command, Address, Count;
  };
  std::optional<HandOverRegisters> mHandOver;  // while DebuggerOut's OUT runs
  struct Watch {
    size_t Id;
    uint32_t Index;
    MsrWatch Run;
  };
  std::vector<Watch> mMsrWatches;
  size_t mNextWatchId = 1;
  std::unique_ptr<HOST_SEAM> mSeam;
};

}  // namespace emu
