//
// PlatformDxe's own routines and module state: the driver entry, its notifications, the board
// services and the onboard NIC MAC retrieval.
//
#pragma once
#include "BoardServicesProtocol.h"
#include "Uefi.h"

// Size of the Setup configuration variable this board uses.
#define SETUP_VARIABLE_SIZE 1351

// PCD tokens this driver reads.
#define PCD_BOARD_ID_A 413             // low byte compared with 15
#define PCD_BOARD_ID_B 414             // bits 2..0: board variant
#define PCD_NIC1_BRIDGE_BDF 1          // low 16 bits: bridge above the first NIC
#define PCD_NIC2_BRIDGE_BDF 423        // low 16 bits: bridge above the second NIC
#define PCD_NIC2_FUNCTION_SELECT 453   // 2 or more: second NIC's MAC on function 1

// The pool copy of the Setup variable; NULL when the read failed.
extern VOID *mSetupData;

// What the entry published, kept so that a failing entry can withdraw it before its image is
// unloaded. NULL when not published (or already withdrawn).
extern EFI_HANDLE mBoardServicesHandle;
extern EFI_EVENT mReadyToBootEvent;
extern EFI_EVENT mSetupItemTriggerEvent;
extern EFI_EVENT mRecordTriggerEvent;

extern const BOARD_SERVICES_PROTOCOL mBoardServices;

EFI_STATUS PlatformDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnSetupItemTrigger(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnRecordTrigger(EFI_EVENT Event, VOID *Context);

EFI_STATUS EFIAPI GetOnboardNicMacAddresses(UINT8 *Nic1Buffer, UINT8 *Nic2Buffer);

// List kinds: which controller an entry belongs to (selects the VPD keyword).
#define NIC_LIST_FIRST 1
#define NIC_LIST_SECOND 2

// Appends one MAC entry to the list whose count byte is at *Count, for the PCI function named by
// the bus/device/function word, when a device is present there.
VOID ReadNicMacAddress(UINT8 Kind, UINT16 Bdf, UINT8 *Count);
// The highest bus behind the bridge that has a device 0 function 0, else its secondary bus.
UINT16 FindEndpointBus(UINT16 BridgeBdf);
// Configuration offset of the function's VPD capability, 0 if it has none.
UINT8 FindVpdCapability(UINT16 Bdf);
// Fills the 6-byte entry from the MAC text in the function's VPD; leaves it untouched when
// there is no usable MAC there.
VOID ReadVpdMacAddress(UINT16 Bdf, UINT8 Kind, UINT8 *Entry);

// Size of the VPD image read for the MAC keywords.
#define VPD_IMAGE_SIZE 256
// Converts the 12 hex characters at Image[Start] into 6 bytes at Out. Returns FALSE, leaving Out
// untouched, when the text does not fit the image or holds a character that is not a hex digit.
BOOLEAN HexPairsToBytes(UINT8 *Out, CONST UINT8 *Image, UINTN Start);
