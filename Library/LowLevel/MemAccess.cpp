//
// Physical memory access by width code: one access of exactly the requested width, for device
// registers that react to the access size.
//
#include "HardwareSeam.h"
#include "LowLevel.h"
#include "PostCodeHalt.h"
#include "UnalignedAccess.h"

VOID MemReadByWidth(UINT32 Width, UINT64 Address, VOID *Value) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      *(UNALIGNED_UINT8 *)Value = SeamMemRead8((UINTN)Address);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      *(UNALIGNED_UINT16 *)Value = SeamMemRead16((UINTN)Address);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      *(UNALIGNED_UINT32 *)Value = SeamMemRead32((UINTN)Address);
      break;
    default:
      HaltWithPostCode(POST_CODE_MEM_READ_WIDTH);
      break;
  }
}

VOID MemWriteByWidth(UINT32 Width, UINT64 Address, CONST VOID *Value) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      SeamMemWrite8((UINTN)Address, *(CONST UNALIGNED_UINT8 *)Value);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      SeamMemWrite16((UINTN)Address, *(CONST UNALIGNED_UINT16 *)Value);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      SeamMemWrite32((UINTN)Address, *(CONST UNALIGNED_UINT32 *)Value);
      break;
    default:
      HaltWithPostCode(POST_CODE_MEM_WRITE_WIDTH);
      break;
  }
}
