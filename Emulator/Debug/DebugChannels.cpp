/*
 * Builds the debug devices that a scenario's device list names and attaches them to the machine
 * for as long as this object lives. Each UART spec becomes a Uart16550 on the memory bus or the
 * port bus, a debugger spec becomes a Debugger, and the redirect decoder either listens to the
 * given port-80 post-code device or gets a one-port device of its own. The destructor detaches
 * these same devices from the same buses, so the machine has to outlive this object.
 */
#include "Debug/DebugChannels.h"

#include "Machine/Machine.h"
#include "Scenario/Scenario.h"

namespace emu {

namespace {

// Only the After mode carries a count: the number of not-ready status reads before the line
// reports ready.
UartLineStatusScript LineStatusScript(const ReadyScript &Script) {
  switch (Script.How) {
    case ReadyScript::Mode::Always: return {UartLineStatusScript::Mode::Always, 0};
    case ReadyScript::Mode::Never: return {UartLineStatusScript::Mode::Never, 0};
    // After leaves the switch so that the return below handles it, and any value outside the three
    // listed modes ends up there too.
    case ReadyScript::Mode::After: break;
  }
  return {UartLineStatusScript::Mode::After, Script.NotReadyReads};
}

}  // namespace

DebugChannels::DebugChannels(Machine &M, const Scenario &S, PostCodePort80 *Port80)
    : mMachine(M),
      mRedirect(&M.GetTrace()),
      mRedirectPort(S.Debug.RedirectIoPort.value_or(PostCodePort80::kPort)) {
  for (const DeviceSpec &D : S.Devices) {
    if (const auto *Uart = std::get_if<UartSpec>(&D.Config)) {
      UartChannel C;
      C.MemoryMapped = Uart->MemoryMapped;
      C.Base = Uart->Base;
      // The second argument is 4 for a memory-mapped UART and 1 for a port UART.
      C.Device = std::make_unique<Uart16550>(D.Id, Uart->MemoryMapped ? 4 : 1, LineStatusScript(Uart->LineStatus),
                                             &M.GetTrace(), UartTransmitter{Uart->Fifo, Uart->TransmitReads});
      (Uart->MemoryMapped ? M.Memory() : M.Ports()).Attach(Uart->Base, C.Device->Span(), *C.Device);
      mUarts.push_back(std::move(C));
    } else if (const auto *Dbg = std::get_if<DebuggerSpec>(&D.Config)) {
      // Each debugger spec replaces the one before it, so only the last one in the list is kept.
      mDebugger = std::make_unique<Debugger>(M, Dbg->Attached);
    }
  }

  if (Port80 != nullptr && mRedirectPort == PostCodePort80::kPort) {
    mRedirect.AttachTo(*Port80);
  } else {
    mRedirectDevice = std::make_unique<RedirectIoPort>(mRedirect);
    M.Ports().Attach(mRedirectPort, 1, *mRedirectDevice);
  }
}

DebugChannels::~DebugChannels() {
  // Each UART is detached from the bus it was attached to, chosen by the same MemoryMapped flag.
  for (UartChannel &C : mUarts) {
    (C.MemoryMapped ? mMachine.Memory() : mMachine.Ports()).Detach(*C.Device);
  }
  if (mRedirectDevice) {
    mMachine.Ports().Detach(*mRedirectDevice);
  }
}

const Uart16550 *DebugChannels::UartAt(uint64_t Base, bool MemoryMapped) const {
  for (const UartChannel &C : mUarts) {
    if (C.Base == Base && C.MemoryMapped == MemoryMapped) {
      return C.Device.get();
    }
  }
  return nullptr;
}

}  // namespace emu
