//
// Physical memory access by width code: one access of exactly the requested width, for device
// registers that react to the access size.
//
#include "WidthAccess.h"

VOID MemReadByWidth(UINT32 Width, UINT64 Address, VOID *Value) {
  ReadByWidth<MEMORY_BUS>(Width, (UINTN)Address, Value, POST_CODE_MEM_READ_WIDTH);
}

VOID MemWriteByWidth(UINT32 Width, UINT64 Address, CONST VOID *Value) {
  WriteByWidth<MEMORY_BUS>(Width, (UINTN)Address, Value, POST_CODE_MEM_WRITE_WIDTH);
}
