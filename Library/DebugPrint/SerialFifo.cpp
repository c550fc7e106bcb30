//
// The fixed-port serial FIFO transport: the I/O-mapped UART at 0x3F8, written in bursts of up to
// 16 bytes. Each burst waits until the transmitter is empty (holding and shift registers), so
// the 16-byte transmit FIFO takes the whole burst without further status checks.
//
#include "DebugTransports.h"
#include "LowLevel.h"

constinit const DEBUG_TRANSPORT mSerialFifoTransport = {
    DebugTransportAlwaysEnabled,
    DebugTransportNoInit,
    DebugTransportKeepsDefaultFilter,
    SerialFifoTransportWrite,
};

// Polls the line status until every bit of Mask is set, at most SERIAL_FIFO_POLLS reads.
STATIC BOOLEAN SerialFifoWaitFor(UINT8 Mask) {
  for (UINT32 Poll = 0; Poll < SERIAL_FIFO_POLLS; Poll++) {
    UINT8 Status = 0;
    IoReadByWidth(IO_WIDTH_8, SERIAL_FIFO_STATUS_PORT, &Status);
    if ((Status & Mask) == Mask) {
      return TRUE;
    }
  }
  return FALSE;
}

// Length when every byte went out; 0 on a timeout (bytes already sent stay sent), on a NULL
// buffer, and for the drain request (Length 0), which only waits for the transmitter to empty.
UINTN SerialFifoWrite(CONST UINT8 *Buffer, UINTN Length) {
  if (Buffer == NULL) {
    return 0;
  }
  if (Length == 0) {
    SerialFifoWaitFor(UART_LSR_THR_EMPTY | UART_LSR_TRANSMITTER_EMPTY);
    return 0;
  }

  UINTN Sent = 0;
  while (Sent < Length) {
    if (!SerialFifoWaitFor(UART_LSR_TRANSMITTER_EMPTY)) {
      return 0;
    }
    for (UINT32 Burst = 0; Burst < SERIAL_FIFO_BURST && Sent < Length; Burst++, Sent++) {
      IoWriteByWidth(IO_WIDTH_8, SERIAL_FIFO_DATA_PORT, &Buffer[Sent]);
    }
  }
  return Length;
}

VOID SerialFifoTransportWrite(CONST CHAR8 *Text, UINTN Length) { SerialFifoWrite((CONST UINT8 *)Text, Length); }
