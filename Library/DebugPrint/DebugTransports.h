//
// The debug transports and the settings they read. Each transport is a constant table of four
// members; the dispatcher visits mDebugTransports in its fixed order and knows none of them.
//
#pragma once
#include "DebugPortBuffer.h"
#include "DebugPrintSettings.h"

//
// The build-time settings, read under the same name in both builds: a compile-time constant on
// the board, the exported record on the host (DebugPrintSettings.cpp).
//
#if defined(PLATFORM_HOST_BUILD)
extern "C" DEBUG_PRINT_SETTINGS mDebugPrintSettings;
#else
inline constexpr DEBUG_PRINT_SETTINGS mDebugPrintSettings = DEBUG_PRINT_SHIPPED_SETTINGS;
#endif

typedef struct {
  // Whether the transport takes part now. No side effects: the dispatcher may ask several times
  // per message.
  BOOLEAN (*IsEnabled)(VOID);
  // One-time initialisation, from the constructor pass only.
  VOID (*Init)(VOID);
  // On entry *Filter holds the default level mask; the transport may replace it. The result only
  // says whether it did; the filter is applied either way.
  BOOLEAN (*GetFilter)(UINT64 *Filter);
  // Emits Length characters of Text (the formatted message without its NUL).
  VOID (*Write)(CONST CHAR8 *Text, UINTN Length);
} DEBUG_TRANSPORT;

// The transports in the order each message visits them, ended by NULL: redirect-IO, debugger
// port, configurable UART, fixed-port serial FIFO. The dispatcher's index is a UINT8, so the list
// holds at most 255 transports.
extern const DEBUG_TRANSPORT *const mDebugTransports[];

// Calls IsEnabled of every transport up to the NULL entry (all of them, without stopping at the
// first TRUE); TRUE if any answered TRUE.
BOOLEAN AnyDebugTransportEnabled(const DEBUG_TRANSPORT *const *List);

// Members shared by several transports.
BOOLEAN DebugTransportFollowsOutputEnable(VOID);  // answers DebugOutputEnable
BOOLEAN DebugTransportAlwaysEnabled(VOID);
VOID DebugTransportNoInit(VOID);
BOOLEAN DebugTransportKeepsDefaultFilter(UINT64 *Filter);  // FALSE, filter unchanged

// Redirect-IO: the text framed by a 32-bit start and end marker on the redirect port.
#define REDIRECT_IO_START_MARKER 0x5F535452u  // "RTS_" in memory order
#define REDIRECT_IO_END_MARKER 0x5F454E44u    // "DNE_" in memory order
extern const DEBUG_TRANSPORT mRedirectIoTransport;
VOID RedirectIoWrite(CONST CHAR8 *Text, UINTN Length);

// Configurable UART at UartBaseAddress, one character at a time, CR before every LF.
#define UART_LSR_THR_EMPTY 0x20
#define UART_LSR_TRANSMITTER_EMPTY 0x40
#define UART_PUT_CHAR_POLLS 2000
extern const DEBUG_TRANSPORT mUartTransport;
VOID UartWrite(CONST CHAR8 *Text, UINTN Length);
BOOLEAN UartPutChar(CHAR8 Character);

// The fixed-port UART at 0x3F8, written in bursts of up to 16 bytes.
#define SERIAL_FIFO_DATA_PORT 0x3F8
#define SERIAL_FIFO_STATUS_PORT 0x3FD
#define SERIAL_FIFO_BURST 16
#define SERIAL_FIFO_POLLS 65535
extern const DEBUG_TRANSPORT mSerialFifoTransport;
VOID SerialFifoTransportWrite(CONST CHAR8 *Text, UINTN Length);
UINTN SerialFifoWrite(CONST UINT8 *Buffer, UINTN Length);

// The hardware debugger port.
extern const DEBUG_TRANSPORT mDbgPortTransport;
BOOLEAN DbgPortIsEnabled(VOID);
BOOLEAN DbgPortIsArmed(VOID);
VOID DbgPortInit(VOID);
BOOLEAN DbgPortFindBuffer(DEBUG_PORT_BUFFER **Buffer);
BOOLEAN DbgPortGetFilter(UINT64 *Filter);
VOID DbgPortWrite(CONST CHAR8 *Text, UINTN Length);
VOID DbgPortBufferedWrite(CONST CHAR8 *Text, UINTN Length, DEBUG_PORT_BUFFER *Buffer);
// Hands Count bytes at Address to the debugger: one 32-bit OUT to the port in Command's low 16
// bits with EDX = Command, EAX = Address and EBX = Count.
VOID DbgPortSignal(UINT32 Command, UINT32 Address, UINT32 Count);
// Hands Count bytes at Data over with the print command, if they lie below 4 GiB where the
// debugger's 32-bit address can reach them; otherwise the text is dropped.
VOID DbgPortHandOver(CONST VOID *Data, UINTN Count);
