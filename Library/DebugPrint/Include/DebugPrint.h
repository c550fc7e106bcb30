//
// The debug print service of the 64-bit modules: a message tagged with a 64-bit level mask is
// formatted once and offered, in a fixed order, to the board's four debug transports (redirect-IO
// port, hardware debugger port, configurable UART, fixed-port serial FIFO). Whether anything
// comes out depends on the module's build-time settings (DebugPrintSettings.h); with the shipped
// settings the print path is off and only the constructor pass does work.
//
#pragma once
#include "Base.h"

// The level of every message this firmware emits itself (bit 50).
#define DEBUG_LEVEL_PLATFORM 0x4000000000000ULL

// The longest message: the formatted text is cut at DEBUG_MESSAGE_BUFFER_SIZE - 1 characters.
#define DEBUG_MESSAGE_BUFFER_SIZE 512

// Formats Format (ASCII; %a takes an ASCII string, %s a CHAR16 one) with the arguments that follow
// and sends the text to every enabled transport whose filter passes Level.
VOID EFIAPI PlatformDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...);

// The same with the arguments as a list.
VOID EFIAPI PlatformDebugPrintVa(UINT64 Level, CONST CHAR8 *Format, VA_LIST Args);

// Library constructor, run once per module start: lets every enabled transport initialise itself
// (the debugger port is re-armed here). Always EFI_SUCCESS.
EFI_STATUS DebugPrintConstructor(VOID);
