//
// PlatformPei's own declarations: the PCD tokens, the SMBus devices and the routines its files
// share. The module keeps no writable data of its own: what it works on lives on the stack, in PEI
// pool or in the PCD database, and every table it publishes is a constant of the image.
//
#pragma once
#include "Uefi.h"

//
// Dynamic PCD tokens.
//
#define PCD_BOARD_ID_A 413        // UINT32: low nibble of the first identification byte
#define PCD_BOARD_ID_B 414        // UINT8: low six bits of the second identification byte
#define PCD_FIXED_SETTING 494     // UINT8: always 12
#define PCD_SETUP_OPTION 495      // UINT64: 0xFFFF0000 when the Setup byte selects it
// UINT32 tokens 469..474 hold the six channel settings (ChannelSetup.cpp).

#define FIXED_SETTING_VALUE 12
#define SETUP_OPTION_VALUE 0xFFFF0000ULL

//
// The Setup variable: read whole into a stack buffer; one byte of it matters here.
//
#define SETUP_VARIABLE_NAME u"Setup"
#define SETUP_VARIABLE_SIZE 1351
#define SETUP_OPTION_BYTE 1339

//
// SMBus devices, by 7-bit address.
//
#define SMBUS_SWITCH_A 0x71      // channel switch of the identification devices
#define SMBUS_SWITCH_B 0x74      // second channel switch
#define SMBUS_BOARD_ID_A 0x3B    // first identification device
#define SMBUS_BOARD_ID_B 0x3E    // second identification device
#define SMBUS_BOARD_ID_CHANNEL 0x10  // channel of switch A the identification devices sit on
#define SMBUS_NO_CHANNEL 0x00
#define SMBUS_SWITCH_A_WIRE_ADDRESS (SMBUS_SWITCH_A << 1)  // 0xE2, as ChannelSetupPpi wants it

#define BOARD_ID_A_MASK 0x0F
#define BOARD_ID_B_MASK 0x3F

//
// PCD access. Each call finds PCD_PPI anew through the PEI services pointer kept just below the
// IDT base; when it cannot be found the access is skipped (a read gives 0).
//
UINT32 PeiPcdGet32(UINTN TokenNumber);
VOID PeiPcdSet8(UINTN TokenNumber, UINT8 Value);
VOID PeiPcdSet32(UINTN TokenNumber, UINT32 Value);
VOID PeiPcdSet64(UINTN TokenNumber, UINT64 Value);

// The PEI services pointer as the IA-32 convention keeps it: the 32-bit value in the four bytes
// just below the IDT base.
CONST EFI_PEI_SERVICES **PeiServicesFromIdt(VOID);

// Instance 0 of a PPI, or NULL when it is not installed.
VOID *PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid);

// One SMBus byte transfer with command 0x00 and no PEC: Operation is EfiSmbusReadByte (into
// *Data) or EfiSmbusWriteByte (from *Data).
EFI_STATUS SmbusTransferByte(CONST EFI_PEI_SMBUS2_PPI *Smbus, UINT8 Address, EFI_SMBUS_OPERATION Operation,
                             UINT8 *Data);

//
// The callbacks and what the entry point registers.
//
EFI_STATUS EFIAPI BoardIdSmbusNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi);
EFI_STATUS EFIAPI ChannelSetupNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi);

extern CONST EFI_PEI_NOTIFY_DESCRIPTOR mBoardIdNotifyDescriptor;
extern CONST EFI_PEI_NOTIFY_DESCRIPTOR mChannelSetupNotifyDescriptor;

// Publishes PlatformHooksPpi through a descriptor allocated from PEI pool.
VOID InstallPlatformHooks(CONST EFI_PEI_SERVICES **PeiServices);

extern "C" EFI_STATUS EFIAPI PlatformPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
