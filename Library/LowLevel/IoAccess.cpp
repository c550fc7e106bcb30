//
// Port access by width code. Each call is exactly one port access of the requested width, so an
// 8-bit status register is never read or written with a wider access.
//
#include "WidthAccess.h"

VOID IoReadByWidth(UINT32 Width, UINT16 Port, VOID *Value) {
  ReadByWidth<PORT_BUS>(Width, Port, Value, POST_CODE_IO_READ_WIDTH);
}

VOID IoWriteByWidth(UINT32 Width, UINT16 Port, CONST VOID *Value) {
  WriteByWidth<PORT_BUS>(Width, Port, Value, POST_CODE_IO_WRITE_WIDTH);
}
