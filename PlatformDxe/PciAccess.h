//
// PCI configuration access of this board, by bus/device/function word (bus << 8 | device << 3 |
// function): memory-mapped configuration space at its fixed base, and configuration mechanism 1
// through ports 0xCF8/0xCFC.
//
#pragma once
#include "Base.h"

// Memory-mapped configuration space: one 4 KiB page per function.
#define PCI_ECAM_BASE 0xE0000000u

// Configuration header registers used here.
#define PCI_ID_OFFSET 0x00
#define PCI_COMMAND_OFFSET 0x04
#define PCI_BAR0_OFFSET 0x10
#define PCI_SECONDARY_BUS_OFFSET 0x19
#define PCI_SUBORDINATE_BUS_OFFSET 0x1A
#define PCI_CAPABILITY_POINTER_OFFSET 0x34

#define PCI_COMMAND_MEMORY_SPACE 0x02
#define PCI_COMMAND_BUS_MASTER 0x04
#define PCI_NO_DEVICE_ID 0xFFFFFFFFu
// Flag bits of a memory BAR, below its base address.
#define PCI_BAR_FLAGS_MASK 0x0Fu

// The 32-bit address of register Offset of the function in memory-mapped configuration space.
UINT32 PciEcamAddress(UINT16 Bdf, UINT32 Offset);

UINT8 PciRead8(UINT16 Bdf, UINT32 Offset);
UINT16 PciRead16(UINT16 Bdf, UINT32 Offset);
UINT32 PciRead32(UINT16 Bdf, UINT32 Offset);
VOID PciWrite8(UINT16 Bdf, UINT32 Offset, UINT8 Value);
VOID PciWrite16(UINT16 Bdf, UINT32 Offset, UINT16 Value);

// The dword at Offset through ports 0xCF8/0xCFC.
UINT32 PciPortRead32(UINT16 Bdf, UINT8 Offset);
