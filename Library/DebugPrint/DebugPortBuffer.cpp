//
// Buffered text for the hardware debugger: each message is announced with a 16-bit write of its
// first two characters to port 0xFFED, then appended byte by byte to the control buffer's text
// area. When a byte finds the area full, the full area is handed over and collection starts again
// at the beginning. Nothing is flushed at the end of a message: text stays until a later byte
// finds the area full.
//
#include "DebugTransports.h"
#include "LowLevel.h"

VOID DbgPortBufferedWrite(CONST CHAR8 *Text, UINTN Length, DEBUG_PORT_BUFFER *Buffer) {
  if (Buffer == NULL || Text == NULL) {
    return;
  }

  // Only characters of the message go into the announcement; a shorter message pads it with 0.
  UINT16 Announcement = 0;
  if (Length > 0) {
    Announcement = (UINT8)Text[0];
  }
  if (Length > 1) {
    Announcement |= (UINT16)((UINT8)Text[1] << 8);
  }
  IoWriteByWidth(IO_WIDTH_16, DBG_PORT_BUFFER_STATUS_PORT, &Announcement);

  // A text area of no bytes cannot collect anything: the message goes over directly instead.
  if (Buffer->Capacity == 0) {
    DbgPortHandOver(Text, Length);
    return;
  }

  UINT8 *TextData = (UINT8 *)Buffer + DBG_PORT_BUFFER_TEXT_OFFSET;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Buffer->FillCount >= Buffer->Capacity) {
      DbgPortHandOver(TextData, Buffer->Capacity);
      Buffer->FillCount = 0;
    }
    TextData[Buffer->FillCount] = (UINT8)Text[Index];
    Buffer->FillCount++;
  }
}
