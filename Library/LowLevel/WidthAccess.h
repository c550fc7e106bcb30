//
// One access of exactly the width a width code names, on the port or the memory bus. The bus is a
// small struct of the six seam routines; a width code outside 1-3 and their 0x81-0x83 aliases
// halts with the caller's post code and makes no access.
//
#pragma once
#include "HardwareSeam.h"
#include "LowLevel.h"
#include "PostCodeHalt.h"
#include "UnalignedAccess.h"

struct PORT_BUS {
  typedef UINT16 ADDRESS;
  static UINT8 Read8(UINT16 Port) { return SeamIoRead8(Port); }
  static UINT16 Read16(UINT16 Port) { return SeamIoRead16(Port); }
  static UINT32 Read32(UINT16 Port) { return SeamIoRead32(Port); }
  static VOID Write8(UINT16 Port, UINT8 Value) { SeamIoWrite8(Port, Value); }
  static VOID Write16(UINT16 Port, UINT16 Value) { SeamIoWrite16(Port, Value); }
  static VOID Write32(UINT16 Port, UINT32 Value) { SeamIoWrite32(Port, Value); }
};

struct MEMORY_BUS {
  typedef UINTN ADDRESS;
  static UINT8 Read8(UINTN Address) { return SeamMemRead8(Address); }
  static UINT16 Read16(UINTN Address) { return SeamMemRead16(Address); }
  static UINT32 Read32(UINTN Address) { return SeamMemRead32(Address); }
  static VOID Write8(UINTN Address, UINT8 Value) { SeamMemWrite8(Address, Value); }
  static VOID Write16(UINTN Address, UINT16 Value) { SeamMemWrite16(Address, Value); }
  static VOID Write32(UINTN Address, UINT32 Value) { SeamMemWrite32(Address, Value); }
};

template <class BUS>
VOID ReadByWidth(UINT32 Width, typename BUS::ADDRESS Address, VOID *Value, UINT32 BadWidthCode) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      *(UNALIGNED_UINT8 *)Value = BUS::Read8(Address);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      *(UNALIGNED_UINT16 *)Value = BUS::Read16(Address);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      *(UNALIGNED_UINT32 *)Value = BUS::Read32(Address);
      break;
    default:
      HaltWithPostCode(BadWidthCode);
      break;
  }
}

template <class BUS>
VOID WriteByWidth(UINT32 Width, typename BUS::ADDRESS Address, CONST VOID *Value, UINT32 BadWidthCode) {
  switch (Width) {
    case IO_WIDTH_8:
    case IO_WIDTH_ALIAS(IO_WIDTH_8):
      BUS::Write8(Address, *(CONST UNALIGNED_UINT8 *)Value);
      break;
    case IO_WIDTH_16:
    case IO_WIDTH_ALIAS(IO_WIDTH_16):
      BUS::Write16(Address, *(CONST UNALIGNED_UINT16 *)Value);
      break;
    case IO_WIDTH_32:
    case IO_WIDTH_ALIAS(IO_WIDTH_32):
      BUS::Write32(Address, *(CONST UNALIGNED_UINT32 *)Value);
      break;
    default:
      HaltWithPostCode(BadWidthCode);
      break;
  }
}
