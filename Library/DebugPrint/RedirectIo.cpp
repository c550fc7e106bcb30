//
// The redirect-IO transport: each message goes through one I/O port as a 32-bit start marker,
// one 8-bit write per character and a 32-bit end marker. The port is shared with the post codes,
// which are always 32-bit writes outside a frame. Nothing is escaped or paced.
//
#include "DebugTransports.h"
#include "LowLevel.h"

constinit const DEBUG_TRANSPORT mRedirectIoTransport = {
    DebugTransportFollowsOutputEnable,
    DebugTransportNoInit,
    DebugTransportKeepsDefaultFilter,
    RedirectIoWrite,
};

VOID RedirectIoWrite(CONST CHAR8 *Text, UINTN Length) {
  UINT16 Port = mDebugPrintSettings.RedirectIoPort;
  UINT32 Marker = REDIRECT_IO_START_MARKER;
  IoWriteByWidth(IO_WIDTH_32, Port, &Marker);
  for (UINTN Index = 0; Index < Length; Index++) {
    IoWriteByWidth(IO_WIDTH_8, Port, &Text[Index]);
  }
  Marker = REDIRECT_IO_END_MARKER;
  IoWriteByWidth(IO_WIDTH_32, Port, &Marker);
}
