// Runs the library's module code against an emulated machine with the board's post-code ports,
// so that a halt ends in emu::MachineStopped.
#pragma once
#include <cstdint>

#include "Devices/PostCodeHaltWatch.h"
#include "HostSeamTable.h"
#include "Machine/Machine.h"

extern "C" HOST_SEAM *mHostSeam;

struct ModuleMachine {
  emu::Machine Machine;
  emu::PostCodePorts PostCodes{Machine};

  ModuleMachine() { mHostSeam = Machine.HostSeam(); }
  ~ModuleMachine() { mHostSeam = nullptr; }
};

// A device that remembers its last access and answers reads with a fixed pattern.
class Probe : public emu::Device {
 public:
  std::string Name() const override { return "probe"; }
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    Last = {Offset, Width, 0};
    Accesses++;
    return 0x89ABCDEF;
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    Last = {Offset, Width, Value};
    Accesses++;
  }
  struct Access {
    uint64_t Offset;
    unsigned Width;
    uint32_t Value;
  } Last{};
  unsigned Accesses = 0;
};
