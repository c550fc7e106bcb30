// The board's debug channels as a scenario describes them: its UARTs (uart16550 devices), the
// redirect-IO decoder on the redirect port the modules are built with, and the hardware debugger
// (a debugger device). Attached to a machine for the lifetime of this object.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Devices/Debugger.h"
#include "Devices/PostCodePort80.h"
#include "Devices/RedirectIoDecoder.h"
#include "Devices/Uart16550.h"

namespace emu {

class Machine;
struct Scenario;

class DebugChannels {
 public:
  // Port80 is the board's post-code device: on port 0x80 the decoder listens to it. Without it,
  // or on another redirect port, the decoder gets a port device of its own.
  DebugChannels(Machine &M, const Scenario &S, PostCodePort80 *Port80 = nullptr);
  ~DebugChannels();
  DebugChannels(const DebugChannels &) = delete;
  DebugChannels &operator=(const DebugChannels &) = delete;

  struct UartChannel {
    std::unique_ptr<Uart16550> Device;
    bool MemoryMapped = false;
    uint64_t Base = 0;
  };

  const std::vector<UartChannel> &Uarts() const { return mUarts; }
  // The UART whose registers start at Base (I/O port or memory address), or nullptr.
  const Uart16550 *UartAt(uint64_t Base, bool MemoryMapped = false) const;
  const RedirectIoDecoder &Redirect() const { return mRedirect; }
  uint16_t RedirectPort() const { return mRedirectPort; }
  // The scenario's debugger, or nullptr when the board has none.
  const Debugger *GetDebugger() const { return mDebugger.get(); }

 private:
  Machine &mMachine;
  std::vector<UartChannel> mUarts;
  RedirectIoDecoder mRedirect;
  uint16_t mRedirectPort;
  std::unique_ptr<RedirectIoPort> mRedirectDevice;
  std::unique_ptr<Debugger> mDebugger;
};

}  // namespace emu
