//
// The configurable UART transport: a 16550 at UartBaseAddress, either I/O-mapped (a base of
// 0xFFFF or less, registers one port apart) or memory-mapped (registers 4 bytes apart). Every
// character waits for the holding register to empty; a line feed is preceded by a carriage
// return. The UART is expected to be programmed already.
//
#include "DebugTransports.h"
#include "LowLevel.h"

#define UART_THR 0
#define UART_LSR 5
#define UART_IO_LIMIT 0xFFFF
#define UART_MMIO_STRIDE 4

constinit const DEBUG_TRANSPORT mUartTransport = {
    DebugTransportFollowsOutputEnable,
    DebugTransportNoInit,
    DebugTransportKeepsDefaultFilter,
    UartWrite,
};

STATIC UINT8 UartReadLineStatus(UINT64 Base) {
  UINT8 Status = 0;
  if (Base <= UART_IO_LIMIT) {
    IoReadByWidth(IO_WIDTH_8, (UINT16)(Base + UART_LSR), &Status);
  } else {
    MemReadByWidth(IO_WIDTH_8, Base + UART_LSR * UART_MMIO_STRIDE, &Status);
  }
  return Status;
}

// Polls the line status up to UART_PUT_CHAR_POLLS times. Holding-register-empty seen only on the
// last poll still counts as a timeout: the budget is the polls before the last one.
BOOLEAN UartPutChar(CHAR8 Character) {
  UINT64 Base = mDebugPrintSettings.UartBaseAddress;
  UINT32 Polls = UART_PUT_CHAR_POLLS;
  do {
    UINT8 Status = UartReadLineStatus(Base);
    Polls--;
    if ((Status & UART_LSR_THR_EMPTY) != 0) {
      break;
    }
  } while (Polls != 0);
  if (Polls == 0) {
    return FALSE;
  }

  if (Base <= UART_IO_LIMIT) {
    IoWriteByWidth(IO_WIDTH_8, (UINT16)(Base + UART_THR), &Character);
  } else {
    MemWriteByWidth(IO_WIDTH_8, Base + UART_THR * UART_MMIO_STRIDE, &Character);
  }
  return TRUE;
}

// A character that times out is lost; the next one is tried.
VOID UartWrite(CONST CHAR8 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\n') {
      UartPutChar('\r');
    }
    UartPutChar(Text[Index]);
  }
}
