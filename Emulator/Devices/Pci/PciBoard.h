// The board's PCI: the configuration space with both access paths attached to the machine, and the
// functions a scenario describes. The memory-mapped path lies where the processor's MMIO
// configuration MSR 0xC0010058 puts it, and follows each write of it: bit 0 enables it, bits 47:20
// are its base, and bits 5:2 give 2^n buses of 1 MiB each (n above 8 counts as 8, and is traced);
// disabled, nothing answers there. The port path is at 0xCF8..0xCFF.
//
// A board settles once its devices are in (Settle, done by AddFromScenario): a function other than
// 0 needs function 0 of its device (a device answers at function 0 first; without it the board
// cannot exist), function 0 of a device with more functions gets the multi-function bit, and a
// bridge with a covering window gets the 1 MiB-aligned span of the BARs on the buses behind it.
// Network controllers get the model their ID selects: RegisterPairNic for 8086:1572 and 8086:1589,
// VpdNic for 15B3:1015, GenericNic for any other ID. A VPD capability serves the
// scenario's VPD image; other listed capabilities are plain list entries.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/Pci/ConfigPorts.h"
#include "Devices/Pci/EcamWindow.h"
#include "Devices/Pci/PciHost.h"

namespace emu {

class Machine;
class PciBridge;
// Scenario/Scenario.h; only named here, so that firmware-side code can include this header.
struct Scenario;
struct PciBridgeSpec;
struct PciNicSpec;
struct PciFunctionSpec;
struct VpdSpec;

class PciBoard {
 public:
  explicit PciBoard(Machine &M);
  ~PciBoard();  // detaches every window from the machine
  PciBoard(const PciBoard &) = delete;
  PciBoard &operator=(const PciBoard &) = delete;

  PciHost &Host() { return mHost; }

  // Adds every PCI device of the scenario and settles the board. Throws std::invalid_argument
  // naming the device's scenario entry (`devices[5] (nic1): ...`) for a taken address, a BAR window
  // over memory already in use or a function without function 0; the devices before it stay.
  void AddFromScenario(const Scenario &S);
  void Settle();

  // One device from its scenario description (Where names it in errors).
  PciFunction &AddBridge(const std::string &Name, const PciBridgeSpec &Spec, const std::string &Where);
  PciFunction &AddNic(const std::string &Name, const PciNicSpec &Spec, const std::string &Where);

 private:
  PciFunction &Place(std::unique_ptr<PciFunction> Function, const PciFunctionSpec &Spec,
                     const std::optional<VpdSpec> &Vpd, const std::string &Where);
  void CheckWindow(uint64_t Base, uint64_t Size, const std::string &Where) const;
  void PlaceEcam(uint64_t MsrValue);

  Machine &mMachine;
  PciHost mHost;
  EcamWindow mEcam;
  ConfigPorts mPorts;
  size_t mEcamWatch = 0;
  std::map<PciAddress, std::string> mWhere;  // each function's scenario entry, for errors
  std::vector<PciBridge *> mCoveringWindows;
};

}  // namespace emu
