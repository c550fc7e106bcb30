//
// Memory copy, clear and fill on ordinary memory.
//
// Every access is a volatile access of the stated width, so the compiler neither merges nor
// widens them nor turns the loops into calls of its own copy and fill routines: the module has
// no C library, and the access pattern is part of the routines' contract.
//
#include "LowLevel.h"
#include "MemRoutinesCore.h"
#include "UnalignedAccess.h"

namespace {

struct SingleAccess {
  static UINT8 Load8(UINTN Address) { return *(volatile UNALIGNED_UINT8 *)Address; }
  static UINT64 Load64(UINTN Address) { return *(volatile UNALIGNED_UINT64 *)Address; }
  static VOID Store8(UINTN Address, UINT8 Value) { *(volatile UNALIGNED_UINT8 *)Address = Value; }
  static VOID Store32(UINTN Address, UINT32 Value) { *(volatile UNALIGNED_UINT32 *)Address = Value; }
  static VOID Store64(UINTN Address, UINT64 Value) { *(volatile UNALIGNED_UINT64 *)Address = Value; }
};

}  // namespace

VOID *MemCopyOverlapSafe(VOID *Destination, CONST VOID *Source, UINTN Length) {
  return CopyOverlapSafeWith<SingleAccess>(Destination, Source, Length);
}

VOID *MemZero(VOID *Buffer, UINTN Length) { return ZeroWith<SingleAccess>(Buffer, Length); }

VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value) { return FillWith<SingleAccess>(Buffer, Length, Value); }
