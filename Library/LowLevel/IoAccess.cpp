//
// Port access by width code. Each call is exactly one port access of the requested width, so an
// 8-bit status register is never read or written with a wider access.
//
#include "HardwareSeam.h"
#include "LowLevel.h"
#include "PostCodeHalt.h"
#include "UnalignedAccess.h"

VOID IoReadByWidth(UINT32 Width, UINT16 Port, VOID *Value) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      *(UNALIGNED_UINT8 *)Value = SeamIoRead8(Port);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      *(UNALIGNED_UINT16 *)Value = SeamIoRead16(Port);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      *(UNALIGNED_UINT32 *)Value = SeamIoRead32(Port);
      break;
    default:
      HaltWithPostCode(POST_CODE_IO_READ_WIDTH);
      break;
  }
}

VOID IoWriteByWidth(UINT32 Width, UINT16 Port, CONST VOID *Value) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      SeamIoWrite8(Port, *(CONST UNALIGNED_UINT8 *)Value);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      SeamIoWrite16(Port, *(CONST UNALIGNED_UINT16 *)Value);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      SeamIoWrite32(Port, *(CONST UNALIGNED_UINT32 *)Value);
      break;
    default:
      HaltWithPostCode(POST_CODE_IO_WRITE_WIDTH);
      break;
  }
}
