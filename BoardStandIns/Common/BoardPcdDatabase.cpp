//
// The board's PCD database and the HOB walk, for the PEI and the DXE stand-ins.
//
#include "BoardStandIns.h"

namespace {

struct Default {
  UINT32 Token;
  UINT32 Size;
  UINT64 Value;
};

constexpr Default kDefaults[] = {
    {413, 4, 0},     // board ID A, written in PEI
    {414, 1, 0},     // board ID B, written in PEI
    {494, 1, 0},     // written in PEI
    {495, 8, 0},     // written in PEI when the Setup byte asks
    {515, 8, 0},     // the S3 block, 0 until created
    {516, 8, 0},     // the SMM communication buffer
    // No onboard NICs: QEMU's machine has none of the board's controllers behind bridges, and no
    // configuration space at 0xE0000000 (the window MSR 0xC0010058 names on the board).
    {1, 4, 0x8888},  // first NIC's bridge: none
    {423, 4, 0},     // second NIC's bridge: none
    {453, 1, 0},     // second NIC's MAC from function 0
    {469, 4, 0x0A},  {470, 4, 0x190}, {471, 4, 0x0A}, {472, 4, 0x190}, {473, 4, 0x0A}, {474, 4, 0x190},
};
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) <= BOARD_PCD_CAPACITY, "the defaults fit the database");

}  // namespace

VOID BoardPcdDefaults(BOARD_PCD_DATABASE *Database) {
  Database->Count = 0;
  Database->FirmwarePpi = 0;
  for (const Default &D : kDefaults) {
    Database->Entries[Database->Count++] = BOARD_PCD_ENTRY{D.Token, D.Size, D.Value};
  }
}

BOARD_PCD_ENTRY *BoardPcdFind(BOARD_PCD_DATABASE *Database, UINTN Token) {
  if (Database == NULL) {
    return NULL;
  }
  for (UINT32 Index = 0; Index < Database->Count && Index < BOARD_PCD_CAPACITY; Index++) {
    if (Database->Entries[Index].Token == Token) {
      return &Database->Entries[Index];
    }
  }
  return NULL;
}

EFI_STATUS BoardPcdSet(BOARD_PCD_ENTRY *Entry, UINT32 Size, UINT64 Value) {
  if (Entry->Size != Size) {
    return EFI_INVALID_PARAMETER;
  }
  Entry->Value = Value;
  return EFI_SUCCESS;
}

VOID *BoardFindGuidHob(CONST VOID *HobList, CONST EFI_GUID *Name) {
  CONST UINT8 *At = (CONST UINT8 *)HobList;
  // A list the firmware built ends with its end HOB; the walk also stops at a HOB too short to
  // move on from.
  for (UINTN Steps = 0; At != NULL && Steps < 100000; Steps++) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        GuidEquals(&((CONST EFI_HOB_GUID_TYPE *)At)->Name, Name)) {
      return (VOID *)(At + sizeof(EFI_HOB_GUID_TYPE));
    }
    At += Header->HobLength;
  }
  return NULL;
}
