//
// MAC addresses of the two onboard network controllers. Each controller sits behind a PCI bridge
// named by a PCD; its MAC comes from device registers or from its Vital Product Data, chosen by
// the controller's vendor and device ID.
//
#include "LowLevel.h"
#include "ModuleGlobals.h"
#include "PcdAccess.h"
#include "PciAccess.h"
#include "PlatformDxe.h"

namespace {

// Bridge words that mean "no controller here".
constexpr UINT16 kNoBridge = 0x0000;
constexpr UINT16 kNoBridgeMarker = 0x8888;

// Controllers whose MAC lies in two registers: the low four bytes, then the high two.
constexpr UINT32 kIdRegisterPairNic1572 = 0x15728086;
constexpr UINT32 kIdRegisterPairNic1589 = 0x15898086;
constexpr UINT32 kMacLowRegister = 0x1E2120;
constexpr UINT32 kMacHighRegister = 0x1E2140;
// The controller whose MAC is in its VPD.
constexpr UINT32 kIdVpdNic1015 = 0x101515B3;
// Every other controller: six bytes in one register block.
constexpr UINT32 kMacRegisterBlock = 0x5400;

// Lets the controllers settle after their command registers were changed.
constexpr UINTN kFinalStallMicroseconds = 1000;

BOOLEAN BridgePresent(UINT16 BridgeBdf) { return BridgeBdf != kNoBridge && BridgeBdf != kNoBridgeMarker; }

// Copies Length bytes of the controller's registers at BAR0 + Register (a 32-bit address).
VOID CopyRegisters(UINT16 Bdf, UINT32 Register, UINT8 *To, UINTN Length) {
  UINT32 Base = PciRead32(Bdf, PCI_BAR0_OFFSET) & ~PCI_BAR_FLAGS_MASK;
  UINT32 Address = Base + Register;
  mBootServices->CopyMem(To, (VOID *)(UINTN)Address, Length);
}

}  // namespace

UINT16 FindEndpointBus(UINT16 BridgeBdf) {
  UINT16 Secondary = PciRead8(BridgeBdf, PCI_SECONDARY_BUS_OFFSET);
  UINT16 Bus = PciRead8(BridgeBdf, PCI_SUBORDINATE_BUS_OFFSET);
  // Search down from the subordinate bus for the highest bus with a device 0 function 0.
  while (Bus > Secondary) {
    if (PciRead8((UINT16)(Bus << 8), PCI_ID_OFFSET) != 0xFF) {
      break;
    }
    Bus--;
  }
  return Bus;
}

VOID ReadNicMacAddress(UINT8 Kind, UINT16 Bdf, UINT8 *Count) {
  UINT32 Id = PciRead32(Bdf, PCI_ID_OFFSET);
  if (Id == PCI_NO_DEVICE_ID) {
    return;
  }
  *Count = (UINT8)(*Count + 1);
  UINT8 *Entry = Count + 1 + NIC_MAC_SIZE * (*Count - 1);
  MemZero(Entry, NIC_MAC_SIZE);

  UINT8 Command = PciRead8(Bdf, PCI_COMMAND_OFFSET);
  PciWrite8(Bdf, PCI_COMMAND_OFFSET, (UINT8)(Command | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER));

  switch (Id) {
    case kIdRegisterPairNic1572:
    case kIdRegisterPairNic1589:
      CopyRegisters(Bdf, kMacLowRegister, Entry, 4);
      CopyRegisters(Bdf, kMacHighRegister, Entry + 4, 2);
      break;
    case kIdVpdNic1015:
      ReadVpdMacAddress(Bdf, Kind == NIC_LIST_FIRST ? NIC_LIST_FIRST : NIC_LIST_SECOND, Entry);
      break;
    default:
      CopyRegisters(Bdf, kMacRegisterBlock, Entry, NIC_MAC_SIZE);
      break;
  }
}

EFI_STATUS EFIAPI GetOnboardNicMacAddresses(UINT8 *Nic1Buffer, UINT8 *Nic2Buffer) {
  UINT8 *Nic1Count = Nic1Buffer + NIC1_COUNT_OFFSET;
  UINT8 *Nic2Count = Nic2Buffer + NIC2_COUNT_OFFSET;

  *Nic1Count = 0;
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  // Without the PCD database the bridges are unknown: both lists stay empty.
  if (Pcd != NULL) {
    UINT16 Bridge = (UINT16)Pcd->Get32(PCD_NIC1_BRIDGE_BDF);
    if (BridgePresent(Bridge)) {
      UINT16 Bus = FindEndpointBus(Bridge);
      ReadNicMacAddress(NIC_LIST_FIRST, (UINT16)(Bus << 8), Nic1Count);
    }
  }

  *Nic2Count = 0;
  if (Pcd != NULL) {
    UINT16 Bridge = (UINT16)Pcd->Get32(PCD_NIC2_BRIDGE_BDF);
    if (BridgePresent(Bridge)) {
      UINT16 Bus = FindEndpointBus(Bridge);
      UINT16 Function = Pcd->Get8(PCD_NIC2_FUNCTION_SELECT) >= 2 ? 1 : 0;
      ReadNicMacAddress(NIC_LIST_SECOND, (UINT16)(Bus << 8 | Function), Nic2Count);
    }
  }

  mBootServices->Stall(kFinalStallMicroseconds);
  return EFI_SUCCESS;
}
