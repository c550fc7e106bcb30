//
// BOARD_SERVICES_PROTOCOL: the board's services for other firmware modules, published by
// PlatformDxe as one constant table. Members take no pointer to the interface itself; the fixed
// answers read no argument at all.
//
#pragma once
#include "Base.h"

typedef BOOLEAN(EFIAPI *BOARD_SERVICE_FLAG)(VOID);
typedef UINT64(EFIAPI *BOARD_SERVICE_VALUE)(VOID);

// Reports the MAC addresses of the two onboard network controllers as two counted lists: the
// count byte of the first controller's list is Nic1Buffer[3] (entries from byte 4, at least 10
// bytes in all), the second's is Nic2Buffer[0] (entries from byte 1, at least 7 bytes). Each list
// holds 0 or 1 six-byte entry. Always EFI_SUCCESS.
typedef EFI_STATUS(EFIAPI *BOARD_SERVICE_GET_NIC_MACS)(UINT8 *Nic1Buffer, UINT8 *Nic2Buffer);

typedef struct {
  BOARD_SERVICE_FLAG QueryFlag0;
  BOARD_SERVICE_VALUE QueryValue1;
  BOARD_SERVICE_FLAG QueryFlag2;
  VOID *Reserved3;  // no operation is provided: always NULL
  BOARD_SERVICE_GET_NIC_MACS GetOnboardNicMacAddresses;
  BOARD_SERVICE_FLAG QueryFlag5;
  BOARD_SERVICE_VALUE QueryValue6;
  BOARD_SERVICE_VALUE QueryValue7;
} BOARD_SERVICES_PROTOCOL;

#define BOARD_SERVICES_SLOT(N) ((N) * sizeof(VOID *))
static_assert(OFFSET_OF(BOARD_SERVICES_PROTOCOL, Reserved3) == BOARD_SERVICES_SLOT(3) &&
              OFFSET_OF(BOARD_SERVICES_PROTOCOL, GetOnboardNicMacAddresses) == BOARD_SERVICES_SLOT(4) &&
              OFFSET_OF(BOARD_SERVICES_PROTOCOL, QueryValue7) == BOARD_SERVICES_SLOT(7), "board services member slots");
#if defined(PLATFORM_X64)
static_assert(sizeof(BOARD_SERVICES_PROTOCOL) == 64 && OFFSET_OF(BOARD_SERVICES_PROTOCOL, GetOnboardNicMacAddresses) == 32,
              "BOARD_SERVICES_PROTOCOL layout");
#else
static_assert(sizeof(BOARD_SERVICES_PROTOCOL) == 32 && OFFSET_OF(BOARD_SERVICES_PROTOCOL, GetOnboardNicMacAddresses) == 16,
              "BOARD_SERVICES_PROTOCOL layout");
#endif

// Layout of the two MAC lists inside the caller's buffers.
#define NIC1_COUNT_OFFSET 3
#define NIC2_COUNT_OFFSET 0
#define NIC_MAC_SIZE 6
