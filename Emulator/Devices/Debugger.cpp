/*
 * Models the debug-port debugger. The machine's hook passes each hand-over OUT to it, together
 * with whether the breakpoint trapped; the debugger catches the OUT only when it is attached and
 * control MSR bit 0 is set. Caught print hand-overs have their text copied out of memory without
 * tracing. Port 0xFFED collects announcements, and ReadControlBuffer decodes the control buffer
 * with the same reads. The constructor installs the hook and the port and the destructor removes
 * both, so a Debugger must not outlive its Machine.
 */
#include "Devices/Debugger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Machine/DebugRegisters.h"
#include "Machine/Machine.h"

namespace emu {

namespace {

// The memcpy reads fields at any alignment. The caller keeps Offset + sizeof(T) inside Bytes: the
// header is 32 bytes and its last field, at offset 24, ends at 32.
template <typename T>
T Field(const std::string &Bytes, size_t Offset) {
  T Value{};
  std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

}  // namespace

Debugger::Debugger(Machine &M, bool Attached) : mMachine(M), mAttached(Attached) {
  mMachine.SetDebuggerHook([this](uint32_t Command, uint32_t Address, uint32_t Count, bool Trapped) {
    return OnOut(Command, Address, Count, Trapped);
  });
  mMachine.Ports().Attach(kAnnouncePort, 1, *this);
}

Debugger::~Debugger() {
  mMachine.SetDebuggerHook(nullptr);
  mMachine.Ports().Detach(*this);
}

// Reading port 0xFFED gives the last announcement, or 0 before there is any.
uint32_t Debugger::Read(uint64_t, unsigned) { return mAnnouncements.empty() ? 0 : mAnnouncements.back(); }

void Debugger::Write(uint64_t, unsigned, uint32_t Value) { mAnnouncements.push_back(uint16_t(Value)); }

namespace {
bool TakesDebugExceptions(const CpuState &Cpu) {
  auto Msr = Cpu.Msrs.find(Debugger::kControlMsr);
  return Msr != Cpu.Msrs.end() && (Msr->second & 1) != 0;
}
}  // namespace

bool Debugger::Armed() const {
  const CpuState &Cpu = const_cast<Machine &>(mMachine).Cpu();
  // Checks a 4-byte access at kPort, the width of the hand-over OUT.
  return TakesDebugExceptions(Cpu) && IoBreakpointHit(Cpu, kPort, 4).has_value();
}

bool Debugger::ReadMemory(uint64_t Address, uint64_t Length, std::string &Out) const {
  Machine &M = const_cast<Machine &>(mMachine);
  Trace &T = M.GetTrace();
  // Counts every event, not only errors. With access recording off, a read adds an event only when
  // it fails.
  const size_t ErrorsBefore = T.Events().size();
  const bool Recording = T.RecordAccesses();
  // The previous setting is put back after the loop, so the caller's recording choice survives.
  T.SetRecordAccesses(false);
  Out.clear();
  Out.reserve(Length);
  // Reads one byte at a time, so a run that runs into unmapped memory still fills Out with
  // whatever those reads return and then reports failure.
  for (uint64_t Index = 0; Index < Length; Index++) {
    Out.push_back(char(M.MemRead(Address + Index, 1)));
  }
  T.SetRecordAccesses(Recording);
  // The machine records a read of unmapped memory as an error: the memory was not there.
  return T.Events().size() == ErrorsBefore;
}

bool Debugger::OnOut(uint32_t Command, uint32_t Address, uint32_t Count, bool Trapped) {
  HandOver H{Command, Address, Count, false, {}};
  // A missed OUT is recorded only when the command's low 16 bits name the debug port; other
  // commands through the hook leave no record.
  if (!mAttached || !Trapped || !TakesDebugExceptions(mMachine.Cpu())) {
    if ((Command & 0xFFFF) == kPort) mHandOvers.push_back(std::move(H));
    return false;
  }
  H.Caught = true;
  if (Command == kPrintCommand) {
    // The text is cut at kTextLimit bytes while Count is kept whole.
    ReadMemory(Address, std::min<uint32_t>(Count, kTextLimit), H.Text);
  }
  char What[64];
  std::snprintf(What, sizeof What, "%u bytes at 0x%08X", Count, Address);
  mMachine.GetTrace().Add({.Kind = EventKind::Fact, .Address = Address, .Value = Count, .Who = "debugger",
                           .What = "hand-over", .Text = std::string(What) + ": " + H.Text});
  mHandOvers.push_back(std::move(H));
  return true;
}

std::optional<Debugger::ControlBuffer> Debugger::ReadControlBuffer(const ControlBufferPlace &Place) const {
  const uint64_t Address = Place.Address;
  // A declared size below 513 cannot hold the control fields.
  if (Place.Size < kControlTextOffset) {
    return std::nullopt;
  }
  std::string Header;
  if (!ReadMemory(Address, 32, Header)) {
    return std::nullopt;
  }
  ControlBuffer B;
  B.Address = Address;
  B.Signature = Field<uint32_t>(Header, 0);
  B.Capacity = Field<uint16_t>(Header, 6);
  B.FillCount = Field<uint16_t>(Header, 8);
  B.PrintEnabled = Field<uint8_t>(Header, 10);
  B.BufferedMode = Field<uint8_t>(Header, 18);
  B.LevelFilter = Field<uint64_t>(Header, 24);
  // With a declared size of 515 and FillCount 3, Held = min(3, 8, 2) = 2 bytes.
  const uint64_t Held = std::min<uint64_t>({B.FillCount, B.Capacity, Place.Size - kControlTextOffset});
  if (!ReadMemory(Address + kControlTextOffset, Held, B.Held)) {
    return std::nullopt;
  }
  return B;
}

}  // namespace emu
