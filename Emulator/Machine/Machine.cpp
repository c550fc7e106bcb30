/*
 * Implements the machine's buses, processor and clock. Each port or memory access is found on its
 * bus by range, checked against the device's accepted widths, masked to its width and traced. I/O
 * accesses are then checked against the I/O breakpoints. Memory accesses reach devices one dword
 * piece at a time; with no device they go straight to host memory inside the direct range, and
 * outside it they are traced as unmapped. The seam table's functions turn a module's calls into
 * these methods, with Context pointing at the machine. MSR writes and MSR-file replacement notify
 * watches.
 */
#include "Machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CpuConfig.h"
#include "DebugRegisters.h"
#include "HostSeamTable.h"
#include "Views/TraceKinds.h"

namespace emu {

// Keeps ranges sorted by base. Overlaps are not rejected: Find returns the first range in that
// order, so the lowest base wins.
void Bus::Attach(uint64_t Base, uint64_t Size, Device &Dev) {
  mRanges.push_back({Base, Size, &Dev});
  std::sort(mRanges.begin(), mRanges.end(), [](const Range &A, const Range &B) { return A.Base < B.Base; });
}

// Removes every range attached for Dev, not only the first.
void Bus::Detach(Device &Dev) {
  mRanges.erase(std::remove_if(mRanges.begin(), mRanges.end(), [&](const Range &R) { return R.Dev == &Dev; }),
                mRanges.end());
}

const Bus::Range *Bus::Find(uint64_t Address) const {
  for (const auto &R : mRanges) {
    // Subtracting instead of testing Address < Base + Size avoids overflow for a range ending at
    // the top of the address space.
    if (Address >= R.Base && Address - R.Base < R.Size) {
      return &R;
    }
  }
  return nullptr;
}

namespace {
// The seam's Context is the Machine pointer the constructor stores in the table.
Machine &M(VOID *Context) { return *static_cast<Machine *>(Context); }
UINT32 SeamIoRead(VOID *C, UINT16 Port, UINT8 Width) { return M(C).IoRead(Port, Width); }
VOID SeamIoWrite(VOID *C, UINT16 Port, UINT8 Width, UINT32 Value) { M(C).IoWrite(Port, Width, Value); }
UINT32 SeamMemRead(VOID *C, UINT64 Address, UINT8 Width) { return M(C).MemRead(Address, Width); }
VOID SeamMemWrite(VOID *C, UINT64 Address, UINT8 Width, UINT32 Value) { M(C).MemWrite(Address, Width, Value); }
UINT64 SeamMsrRead(VOID *C, UINT32 Index) { return M(C).MsrRead(Index); }
VOID SeamMsrWrite(VOID *C, UINT32 Index, UINT64 Value) { M(C).MsrWrite(Index, Value); }
UINT64 SeamRegRead(VOID *C, UINT32 Reg) { return M(C).RegisterRead(Reg); }
VOID SeamRegWrite(VOID *C, UINT32 Reg, UINT64 Value) { M(C).RegisterWrite(Reg, Value); }
UINT64 SeamTsc(VOID *C) { return M(C).TscRead(); }
VOID SeamPauseHint(VOID *C) { M(C).Pause(); }
UINT16 SeamBypass(VOID *C, UINT32 Code) { return M(C).HaltBypassQuery(Code); }
UINTN SeamIdt(VOID *C) { return M(C).Cpu().IdtBase; }
VOID SeamHandOver(VOID *C, UINT32 Command, UINT32 Address, UINT32 Count) { M(C).DebuggerOut(Command, Address, Count); }
}  // namespace

// The trace's timestamps read mNowNs. The default configuration is applied while no watches exist,
// so MsrsReplaced runs nothing.
Machine::Machine() : mSeam(std::make_unique<HOST_SEAM>()) {
  mTrace.SetClock(&mNowNs);
  ApplyCpuConfig(*this, CpuConfig{});
  *mSeam = HOST_SEAM{this,        SeamIoRead, SeamIoWrite,   SeamMemRead, SeamMemWrite, SeamMsrRead, SeamMsrWrite,
                     SeamRegRead, SeamRegWrite, SeamTsc,     SeamPauseHint, SeamBypass, SeamIdt,     SeamHandOver};
}

Machine::~Machine() = default;

// Only plain accesses depend on this switch; errors are added to the trace directly and are always
// recorded.
void Machine::TraceAccess(EventKind Kind, unsigned Width, uint64_t Address, uint64_t Value, const std::string &Who) {
  if (!mTrace.RecordAccesses()) {
    return;
  }
  TraceEvent E;
  E.Kind = Kind;
  E.Width = static_cast<uint8_t>(Width);
  E.Address = Address;
  E.Value = Value;
  E.Who = Who;
  mTrace.Add(std::move(E));
}

// For example, 0xC001100A gives "MSR 0xC001100A". Ten characters plus the terminator fit the
// 16-byte buffer.
static std::string MsrName(uint32_t Index) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", Index);
  return std::string("MSR ") + Text;
}

// Width 1 gives 0xFF and 2 gives 0xFFFF. Widths of 4 or more are handled apart, since shifting 1u
// by 32 is undefined.
static uint32_t AllOnes(unsigned Width) { return Width >= 4 ? 0xFFFFFFFFu : ((1u << (Width * 8)) - 1); }

static std::string Hex64(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Only records the error; the caller keeps the all-ones value for a refused read and drops a
// refused write.
void Machine::RefusedWidth(const Bus::Range &R, uint64_t Address, unsigned Width, bool Write) {
  mTrace.Add({.Kind = EventKind::Error, .Width = (uint8_t)Width, .Address = Address, .Who = R.Dev->Name(),
              .What = "width",
              .Text = "device refuses a " + std::to_string(Width * 8) + "-bit " + (Write ? "write" : "read")});
}

// An unmapped port reads all ones with no device name. The device gets the offset within its
// range, and its result is masked to the width.
uint32_t Machine::IoRead(uint16_t Port, unsigned Width) {
  const Bus::Range *R = mPorts.Find(Port);
  uint32_t Value = AllOnes(Width);
  std::string Who;
  if (R != nullptr) {
    Who = R->Dev->Name();
    if (R->Dev->AcceptsWidth(Port - R->Base, Width)) {
      Value = R->Dev->Read(Port - R->Base, Width) & AllOnes(Width);
    } else {
      RefusedWidth(*R, Port, Width, false);
    }
  }
  TraceAccess(EventKind::PortRead, Width, Port, Value, Who);
  // The check comes after the access has completed and been traced, matching a trap.
  CheckIoBreakpoint(Port, Width, Value, false);
  return Value;
}

// The value is masked before it is traced or handed on, so a 1-byte write of 0x1234 reaches the
// device as 0x34.
void Machine::IoWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  Value &= AllOnes(Width);
  const Bus::Range *R = mPorts.Find(Port);
  std::string Who = R != nullptr ? R->Dev->Name() : std::string();
  TraceAccess(EventKind::PortWrite, Width, Port, Value, Who);
  if (R != nullptr) {
    if (R->Dev->AcceptsWidth(Port - R->Base, Width)) {
      R->Dev->Write(Port - R->Base, Width, Value);
    } else {
      RefusedWidth(*R, Port, Width, true);
    }
  }
  CheckIoBreakpoint(Port, Width, Value, true);
}

uint64_t Machine::MemAccess(uint64_t Address, unsigned Width, bool Write, uint64_t Value) {
  const uint64_t Mask = Width >= 8 ? ~0ull : (1ull << (8 * Width)) - 1;
  Value &= Mask;
  const Bus::Range *R = mMemory.Find(Address);
  std::string Who = R != nullptr ? R->Dev->Name() : std::string();
  // Writes are traced before the device sees them. With no device at the start address the write
  // is credited to "ram", even if it later proves unmapped.
  if (Write) TraceAccess(EventKind::MemWrite, Width, Address, Value, R != nullptr ? Who : "ram");
  if (R != nullptr) {
    uint64_t Read = 0;
    // One piece per dword the access touches, with the bytes inside that dword.
    for (uint64_t At = Address; At < Address + Width;) {
      const uint64_t End = std::min<uint64_t>(Address + Width, (At & ~uint64_t{3}) + 4);
      const unsigned Bytes = unsigned(End - At);
      const unsigned Shift = unsigned(8 * (At - Address));
      // Each piece is looked up again, since an access can cross into another device or into no
      // device at all.
      const Bus::Range *Piece = mMemory.Find(At);
      // Stays all ones when the piece is unmapped or refused, so those bytes read as 0xFF.
      uint32_t PieceValue = AllOnes(Bytes);
      if (Piece == nullptr) {
        mTrace.Add({.Kind = EventKind::Error, .Width = (uint8_t)Bytes, .Address = At, .Who = {}, .What = "unmapped",
                    .Text = std::string(Write ? "write to" : "read of") + " unmapped memory"});
      } else if (!Piece->Dev->AcceptsWidth(At - Piece->Base, Bytes)) {
        RefusedWidth(*Piece, At, Bytes, Write);
      } else if (Write) {
        // Shifting by the piece's offset in the access hands the device just that piece's bytes.
        Piece->Dev->Write(At - Piece->Base, Bytes, uint32_t(Value >> Shift) & AllOnes(Bytes));
      } else {
        PieceValue = Piece->Dev->Read(At - Piece->Base, Bytes) & AllOnes(Bytes);
      }
      Read |= uint64_t(PieceValue) << Shift;
      At = End;
    }
    Value = Write ? Value : Read;
  } else if (Address >= mDirectBase && Address + Width <= mDirectBase + mDirectSize) {
    Who = "ram";
    if (Write) {
      std::memcpy(reinterpret_cast<void *>(Address), &Value, Width);
    } else {
      // Cleared first so the bytes above Width read as zero after the partial copy.
      Value = 0;
      std::memcpy(&Value, reinterpret_cast<const void *>(Address), Width);
    }
  } else {
    mTrace.Add({.Kind = EventKind::Error, .Width = (uint8_t)Width, .Address = Address, .Who = {}, .What = "unmapped",
                .Text = std::string(Write ? "write to" : "read of") + " unmapped memory"});
    // An unmapped read returns all ones for its width.
    Value = Write ? Value : Mask;
  }
  // Reads are traced last, once the value is known.
  if (!Write) TraceAccess(EventKind::MemRead, Width, Address, Value, Who);
  return Value;
}

// An unknown MSR reads 0 and adds an error, but the read is still traced as an access.
uint64_t Machine::MsrRead(uint32_t Index) {
  uint64_t Value = 0;
  auto It = mCpu.Msrs.find(Index);
  if (It != mCpu.Msrs.end()) {
    Value = It->second;
  } else {
    mTrace.Add({.Kind = EventKind::Error, .Address = Index, .Who = "cpu", .What = "msr",
                .Text = "read of unknown " + MsrName(Index) + " (reads 0)"});
  }
  TraceAccess(EventKind::MsrRead, 8, Index, Value, "cpu");
  return Value;
}

void Machine::MsrWrite(uint32_t Index, uint64_t Value) {
  if (mCpu.Msrs.find(Index) == mCpu.Msrs.end()) {
    mTrace.Add({.Kind = EventKind::Error, .Address = Index, .Who = "cpu", .What = "msr",
                .Text = "write of unknown " + MsrName(Index)});
  }
  // A write to an unknown MSR adds it to the file, so later reads of it are no longer errors.
  mCpu.Msrs[Index] = Value;
  TraceAccess(EventKind::MsrWrite, 8, Index, Value, "cpu");
  // Iterates over a copy, so a watch may add or remove watches while it runs.
  for (const Watch &W : std::vector<Watch>(mMsrWatches)) {
    if (W.Index == Index) W.Run(Value);
  }
}

// Ids start at 1 and are never reused.
size_t Machine::WatchMsr(uint32_t Index, MsrWatch Run) {
  mMsrWatches.push_back({mNextWatchId, Index, std::move(Run)});
  return mNextWatchId++;
}

void Machine::UnwatchMsr(size_t Id) {
  std::erase_if(mMsrWatches, [Id](const Watch &W) { return W.Id == Id; });
}

// A watched MSR missing from the new file is reported as 0.
void Machine::MsrsReplaced() {
  for (const Watch &W : std::vector<Watch>(mMsrWatches)) {
    auto It = mCpu.Msrs.find(W.Index);
    W.Run(It != mCpu.Msrs.end() ? It->second : 0);
  }
}

// Registers other than DR2, DR3, DR7 and CR4 read 0.
uint64_t Machine::RegisterRead(uint32_t Register) {
  uint64_t Value = 0;
  switch (Register) {
    case HostRegisterDr2: Value = mCpu.Dr2; break;
    case HostRegisterDr3: Value = mCpu.Dr3; break;
    case HostRegisterDr7: Value = mCpu.Dr7; break;
    case HostRegisterCr4: Value = mCpu.Cr4; break;
    default: break;
  }
  TraceAccess(EventKind::RegisterRead, 8, Register, Value, "cpu");
  return Value;
}

void Machine::RegisterWrite(uint32_t Register, uint64_t Value) {
  switch (Register) {
    case HostRegisterDr2: mCpu.Dr2 = Value; break;
    case HostRegisterDr7:
      // A faulting write returns before the access trace, so only the error event records it and
      // DR7 keeps its old value.
      if (Dr7WriteFaults(Value)) {
        mTrace.Add({.Kind = EventKind::Error, .Address = Register, .Value = Value, .Who = RunningModule(mTrace),
                    .What = "dr7", .Text = "DR7 write of " + Hex64(Value) +
                                           " sets reserved bits 63:32: general-protection fault, DR7 unchanged"});
        return;
      }
      mCpu.Dr7 = Dr7AsStored(Value);
      break;
    case HostRegisterCr4: mCpu.Cr4 = Value; break;
    default: break;
  }
  TraceAccess(EventKind::RegisterWrite, 8, Register, Value, "cpu");
}

// Each read lets 1 ns pass, so code spinning on the counter sees time move. TscHz / 10^9 is 1:
// with TscStart 5000 and the clock at 9, the read returns 5010.
uint64_t Machine::TscRead() {
  mNowNs += 1;
  return mCpu.TscStart + mNowNs * (TscHz / 1000000000);
}

void Machine::Pause() { mNowNs += mCpu.PauseNs; }

// The code is ignored; every query gets the configured answer.
uint16_t Machine::HaltBypassQuery(uint32_t Code) {
  (void)Code;
  return mCpu.HaltBypassAnswer;
}

// The hand-over registers are set only for the duration of this OUT, so CheckIoBreakpoint passes
// EDX, EAX and EBX to the hook instead of the plain port and value.
void Machine::DebuggerOut(uint32_t Command, uint32_t Address, uint32_t Count) {
  mHandOver = HandOverRegisters{Command, Address, Count};
  IoWrite(static_cast<uint16_t>(Command & 0xFFFF), 4, Address);
  mHandOver.reset();
}

void Machine::CheckIoBreakpoint(uint16_t Port, unsigned Width, uint32_t Value, bool Write) {
  const std::optional<unsigned> Breakpoint = IoBreakpointHit(mCpu, Port, Width);
  // Nothing to do unless a breakpoint triggered or a hand-over OUT is running.
  if (!Breakpoint && !mHandOver) return;
  const HandOverRegisters Registers = mHandOver.value_or(HandOverRegisters{Port, Value, 0});
  // The hook is called for every hand-over, trapped or not. Returning true means the debugger
  // caught it, and no error is recorded.
  if (mDebuggerHook && mDebuggerHook(Registers.Command, Registers.Address, Registers.Count, Breakpoint.has_value())) {
    return;
  }
  // A hand-over the hook did not catch, with no breakpoint triggered, is not an exception.
  if (!Breakpoint) return;
  const std::string Module = RunningModule(mTrace);
  char Text[160];
  // snprintf truncates the message to the 160-byte buffer if the module name is long.
  std::snprintf(Text, sizeof Text, "debug exception in %s: I/O breakpoint %u hit by a %u-bit %s port 0x%04X, and no debugger catches it",
                Module.empty() ? "firmware code" : Module.c_str(), *Breakpoint, Width * 8,
                Write ? "OUT to" : "IN from", Port);
  mTrace.Add({.Kind = EventKind::Error, .Width = uint8_t(Width), .Address = Port, .Value = Value, .Who = Module,
              .What = "debug-exception", .Text = Text});
}

void Machine::Stop(uint32_t PostCode, const std::string &Why) {
  // The halt is recorded before the throw, so the trace ends with it.
  mTrace.Add({.Kind = EventKind::Halt, .Value = PostCode, .Who = "cpu", .What = "halt", .Text = Why});
  throw MachineStopped(PostCode, Why);
}

}  // namespace emu
