//
// What the stand-ins share: the board's dynamic PCD tokens as one database that the PEI stand-in
// keeps in a GUID-extension HOB and the DXE stand-in takes over from it, so that the values the PEI
// module writes reach the DXE driver as on the board; and a walk of the HOB list.
//
// The stand-ins play the parts of this board's firmware that the UEFI firmware for QEMU lacks; the
// board's own modules run unchanged beside them.
//
#pragma once
#include "Uefi.h"

// 5EF675DD-FB86-43CE-A628-9A74E5B41A2B: the GUID-extension HOB holding the board's PCD database
inline constexpr EFI_GUID gBoardPcdDatabaseHobGuid = {0x5EF675DD, 0xFB86, 0x43CE, {0xA6, 0x28, 0x9A, 0x74, 0xE5, 0xB4, 0x1A, 0x2B}};
// 4426A2A1-4355-477D-9173-B433D2D07926: the instance of the trigger protocol the DXE stand-in installs
inline constexpr EFI_GUID gBoardStandInTriggerGuid = {0x4426A2A1, 0x4355, 0x477D, {0x91, 0x73, 0xB4, 0x33, 0xD2, 0xD0, 0x79, 0x26}};

// One token: its number, its size in bytes (1, 4 or 8) and its value.
typedef struct {
  UINT32 Token;
  UINT32 Size;
  UINT64 Value;
} BOARD_PCD_ENTRY;
static_assert(sizeof(BOARD_PCD_ENTRY) == 16 && OFFSET_OF(BOARD_PCD_ENTRY, Value) == 8, "BOARD_PCD_ENTRY layout");

#define BOARD_PCD_CAPACITY 24

// The same layout for the IA-32 PEI stand-in and the x64 DXE one.
typedef struct {
  UINT32 Count;
  UINT32 FirmwarePpi;  // in PEI: the firmware's own PCD PPI, which serves every other token
  BOARD_PCD_ENTRY Entries[BOARD_PCD_CAPACITY];
} BOARD_PCD_DATABASE;
static_assert(sizeof(BOARD_PCD_DATABASE) == 8 + 16 * BOARD_PCD_CAPACITY, "BOARD_PCD_DATABASE layout");

// The tokens the board's modules use and their values before any module runs: the typical board's
// without its onboard NICs, which QEMU's machine lacks (boardsim's no-nics scenario). PCD 413 and
// 414 are written in PEI; 515 stays 0 until the S3 block exists; 516 is the SMM communication
// buffer the DXE stand-in allocates.
VOID BoardPcdDefaults(BOARD_PCD_DATABASE *Database);

// The entry of Token, or NULL when the board does not own it.
BOARD_PCD_ENTRY *BoardPcdFind(BOARD_PCD_DATABASE *Database, UINTN Token);
// Stores Value in Token's entry: EFI_INVALID_PARAMETER when its size is not Size.
EFI_STATUS BoardPcdSet(BOARD_PCD_ENTRY *Entry, UINT32 Size, UINT64 Value);

// The board's getters and setters over a PCD table (the PPI and the protocol share one layout):
// a token the board owns is served from its database, every other one by the firmware's table.
// Source says where both are: Source::Database() and Source::Firmware(Database).
template <typename Source, typename T, auto Member>
T EFIAPI BoardPcdGet(UINTN Token) {
  BOARD_PCD_DATABASE *Database = Source::Database();
  if (BOARD_PCD_ENTRY *Entry = BoardPcdFind(Database, Token)) {
    return (T)Entry->Value;
  }
  CONST PCD_PROTOCOL *Firmware = Source::Firmware(Database);
  return Firmware != NULL ? (Firmware->*Member)(Token) : 0;
}

template <typename Source, typename T, auto Member>
EFI_STATUS EFIAPI BoardPcdSetValue(UINTN Token, T Value) {
  BOARD_PCD_DATABASE *Database = Source::Database();
  if (BOARD_PCD_ENTRY *Entry = BoardPcdFind(Database, Token)) {
    return BoardPcdSet(Entry, sizeof(T), Value);
  }
  CONST PCD_PROTOCOL *Firmware = Source::Firmware(Database);
  return Firmware != NULL ? (Firmware->*Member)(Token, Value) : EFI_NOT_FOUND;
}

// Points Table's getters and setters of 8, 16, 32 and 64 bits at the board's.
template <typename Source>
VOID BoardPcdOverride(PCD_PROTOCOL *Table) {
  Table->Get8 = BoardPcdGet<Source, UINT8, &PCD_PROTOCOL::Get8>;
  Table->Get16 = BoardPcdGet<Source, UINT16, &PCD_PROTOCOL::Get16>;
  Table->Get32 = BoardPcdGet<Source, UINT32, &PCD_PROTOCOL::Get32>;
  Table->Get64 = BoardPcdGet<Source, UINT64, &PCD_PROTOCOL::Get64>;
  Table->Set8 = BoardPcdSetValue<Source, UINT8, &PCD_PROTOCOL::Set8>;
  Table->Set16 = BoardPcdSetValue<Source, UINT16, &PCD_PROTOCOL::Set16>;
  Table->Set32 = BoardPcdSetValue<Source, UINT32, &PCD_PROTOCOL::Set32>;
  Table->Set64 = BoardPcdSetValue<Source, UINT64, &PCD_PROTOCOL::Set64>;
}

// The data of the first GUID-extension HOB named Name in the list at HobList, or NULL.
VOID *BoardFindGuidHob(CONST VOID *HobList, CONST EFI_GUID *Name);

// The Setup variable as the typical board holds it: 1351 bytes, all 0.
#define BOARD_SETUP_SIZE 1351
#define BOARD_SETUP_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
