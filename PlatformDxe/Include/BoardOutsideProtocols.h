//
// Interfaces of other firmware modules that PlatformDxe drives from its trigger notifications:
// the setup-item service and the board-record service. Only the members this board uses are
// named; the others keep their table slots. No member takes a pointer to the interface itself.
// The trigger protocol's interface is never looked at, so it has no layout here.
//
#pragma once
#include "Base.h"

// Switches the setup item ItemNumber of the item set named Name (an ASCII string).
typedef EFI_STATUS(EFIAPI *SETUP_ITEM_CONTROL)(CONST CHAR8 *Name, UINTN ItemNumber);

typedef struct {
  SETUP_ITEM_CONTROL ItemControl;
} SETUP_ITEM_PROTOCOL;

// Acts on the record named by RecordHandle.
typedef EFI_STATUS(EFIAPI *BOARD_RECORD_CONTROL)(UINT16 RecordHandle);
// Fetches one record. On success *Record is a pool buffer the caller frees with FreePool; its
// UINT16 at byte offset 2 is the record handle. Extra receives 8 bytes of detail.
typedef EFI_STATUS(EFIAPI *BOARD_RECORD_GET)(UINT8 Kind, UINT8 Index, VOID **Record, UINT64 *Extra);

typedef struct {
  VOID *Member0;
  VOID *Member1;
  VOID *Member2;
  VOID *Member3;
  VOID *Member4;
  VOID *Member5;
  BOARD_RECORD_CONTROL RecordControl;
  VOID *Member7;
  BOARD_RECORD_GET GetRecord;
} BOARD_RECORD_PROTOCOL;

// Byte offset of the record handle inside a record.
#define BOARD_RECORD_HANDLE_OFFSET 2

static_assert(OFFSET_OF(BOARD_RECORD_PROTOCOL, RecordControl) == 6 * sizeof(VOID *) &&
              OFFSET_OF(BOARD_RECORD_PROTOCOL, GetRecord) == 8 * sizeof(VOID *), "board record member slots");
#if defined(PLATFORM_X64)
static_assert(sizeof(SETUP_ITEM_PROTOCOL) == 8 && sizeof(BOARD_RECORD_PROTOCOL) == 72 &&
              OFFSET_OF(BOARD_RECORD_PROTOCOL, GetRecord) == 64, "outside protocol layouts");
#else
static_assert(sizeof(SETUP_ITEM_PROTOCOL) == 4 && sizeof(BOARD_RECORD_PROTOCOL) == 36 &&
              OFFSET_OF(BOARD_RECORD_PROTOCOL, GetRecord) == 32, "outside protocol layouts");
#endif
