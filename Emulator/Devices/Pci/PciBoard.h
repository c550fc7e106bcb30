// The board's PCI: the configuration space with both access paths attached to the machine
// (memory-mapped at 0xE0000000, ports 0xCF8..0xCFF), and the functions a scenario describes.
// Network controllers get the model their ID selects: RegisterPairNic for 8086:1572 and 8086:1589,
// VpdNic for 15B3:1015, GenericNic for any other ID. A VPD capability serves the
// scenario's VPD image; other listed capabilities are plain list entries.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "Devices/Pci/ConfigPorts.h"
#include "Devices/Pci/EcamWindow.h"
#include "Devices/Pci/PciHost.h"

namespace emu {

class Machine;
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

  // Adds every PCI device of the scenario. Throws std::invalid_argument naming the device's
  // scenario entry (`devices[5] (nic1): ...`) for a taken address or a BAR window over memory already in
  // use; the devices before it stay.
  void AddFromScenario(const Scenario &S);

  // One device from its scenario description (Where names it in errors).
  PciFunction &AddBridge(const std::string &Name, const PciBridgeSpec &Spec, const std::string &Where);
  PciFunction &AddNic(const std::string &Name, const PciNicSpec &Spec, const std::string &Where);

 private:
  PciFunction &Place(std::unique_ptr<PciFunction> Function, const PciFunctionSpec &Spec,
                     const std::optional<VpdSpec> &Vpd, const std::string &Where);
  void CheckWindow(uint64_t Base, uint64_t Size, const std::string &Where) const;

  Machine &mMachine;
  PciHost mHost;
  EcamWindow mEcam;
  ConfigPorts mPorts;
};

}  // namespace emu
