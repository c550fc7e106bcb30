//
// The build-time settings of the debug print service. They are fixed for a module: the board
// build compiles them in as constants; the host build keeps them as one constant-initialised
// record in the image's data, exported under DEBUG_PRINT_SETTINGS_SYMBOL, so that the emulator
// can load an image and place another build's settings there before the image starts, as a build
// with those settings would have produced. Module code only reads them.
//
// The record's layout is shared with the emulator.
//
#pragma once
#include "Base.h"

typedef struct {
  // Base of the configurable UART: an I/O port when 0xFFFF or less, a memory address above.
  UINT64 UartBaseAddress;
  // Filter of every transport that does not supply its own.
  UINT64 DefaultLevelMask;
  // I/O port of the redirect-IO transport.
  UINT16 RedirectIoPort;
  // Global enable of the print path, and the enable of the redirect-IO and configurable UART
  // transports. Exactly 1 also enables the debugger port without its DR2 check.
  UINT8 DebugOutputEnable;
  // Allows the debugger port transport.
  UINT8 DbgPortAllowed;
  UINT32 Reserved;
} DEBUG_PRINT_SETTINGS;
static_assert(sizeof(DEBUG_PRINT_SETTINGS) == 24, "DEBUG_PRINT_SETTINGS is 24 bytes");
static_assert(OFFSET_OF(DEBUG_PRINT_SETTINGS, DefaultLevelMask) == 8 &&
                  OFFSET_OF(DEBUG_PRINT_SETTINGS, RedirectIoPort) == 16 &&
                  OFFSET_OF(DEBUG_PRINT_SETTINGS, DebugOutputEnable) == 18 &&
                  OFFSET_OF(DEBUG_PRINT_SETTINGS, DbgPortAllowed) == 19,
              "DEBUG_PRINT_SETTINGS layout");

// The settings this board's modules ship with.
#define DEBUG_PRINT_SHIPPED_UART_BASE 0x3F8ULL
#define DEBUG_PRINT_SHIPPED_LEVEL_MASK 0x100401008A300408ULL
#define DEBUG_PRINT_SHIPPED_REDIRECT_PORT 0x80
#define DEBUG_PRINT_SHIPPED_OUTPUT_ENABLE 0
#define DEBUG_PRINT_SHIPPED_DBG_PORT_ALLOWED 1

#define DEBUG_PRINT_SHIPPED_SETTINGS                                                                  \
  {                                                                                                   \
    DEBUG_PRINT_SHIPPED_UART_BASE, DEBUG_PRINT_SHIPPED_LEVEL_MASK, DEBUG_PRINT_SHIPPED_REDIRECT_PORT, \
        DEBUG_PRINT_SHIPPED_OUTPUT_ENABLE, DEBUG_PRINT_SHIPPED_DBG_PORT_ALLOWED, 0                    \
  }

// Name of the host image's settings record.
#define DEBUG_PRINT_SETTINGS_SYMBOL "mDebugPrintSettings"
