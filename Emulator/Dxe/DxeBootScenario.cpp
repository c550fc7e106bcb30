/*
 * Builds a DxeBoot from the scenario's board stores and DXE plan, with a callback that adds the
 * scenario's PCI devices.
 */
#include "Devices/Pci/PciBoard.h"
#include "Dxe/DxeBoot.h"
#include "Scenario/Scenario.h"

namespace emu {

std::unique_ptr<DxeBoot> DxeBoot::FromScenario(const Scenario &S) {
  return std::make_unique<DxeBoot>(ReadBoardStores(S), ReadDxePlan(S), [&](PciBoard &Pci) { Pci.AddFromScenario(S); });
}

}  // namespace emu
