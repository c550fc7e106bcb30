// A whole DXE boot on the emulated board: a fresh machine with the board's PCI devices, a
// firmware with its stores filled (PCDs, variables, injected faults), and the DXE phase with its
// stand-ins, ready to run PlatformDxe. One boot at a time per process (one firmware at a time).
#pragma once
#include <memory>
#include <string>

#include "Machine/Machine.h"

namespace emu {

class Firmware;
class PciBoard;
class DxePhase;
struct Scenario;

class DxeBoot {
 public:
  // The board a scenario describes. Throws std::invalid_argument naming a bad device.
  explicit DxeBoot(const Scenario &S);
  ~DxeBoot();
  DxeBoot(const DxeBoot &) = delete;
  DxeBoot &operator=(const DxeBoot &) = delete;

  static std::unique_ptr<DxeBoot> FromScenario(const Scenario &S) { return std::make_unique<DxeBoot>(S); }

  Machine &GetMachine() { return mMachine; }
  PciBoard &Pci() { return *mPci; }
  Firmware &GetFirmware() { return *mFirmware; }
  DxePhase &Phase() { return *mPhase; }

 private:
  Machine mMachine;
  std::unique_ptr<PciBoard> mPci;
  std::unique_ptr<Firmware> mFirmware;
  std::unique_ptr<DxePhase> mPhase;
};

}  // namespace emu
