//
// The loops of the memory routines, written once over an access policy that supplies
// Load8/Load64 and Store8/Store32/Store64 on addresses. MemRoutines.cpp instantiates them with
// single accesses of exactly those widths; the tests instantiate them with a policy that records
// every access, so the access pattern they check is the one the module runs.
//
#pragma once
#include "Base.h"

template <class Access>
VOID *CopyOverlapSafeWith(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINTN To = (UINTN)Destination;
  UINTN From = (UINTN)Source;
  UINTN Last = From + Length - 1;

  if (From >= To || Last < To) {
    // The destination starts below the source or past its end: every unit is read before
    // anything is stored over it, so a forward copy is safe.
    for (UINTN Units = Length / 8; Units != 0; Units--) {
      Access::Store64(To, Access::Load64(From));
      To += 8;
      From += 8;
    }
    for (UINTN Rest = Length % 8; Rest != 0; Rest--) {
      Access::Store8(To, Access::Load8(From));
      To++;
      From++;
    }
  } else {
    // The destination starts inside the source above its start: copy from the end down, so
    // no source byte is overwritten before it has been read.
    while (Length != 0) {
      Length--;
      Access::Store8(To + Length, Access::Load8(From + Length));
    }
  }
  return Destination;
}

template <class Access>
VOID *ZeroWith(VOID *Buffer, UINTN Length) {
  UINTN To = (UINTN)Buffer;
  for (UINTN Units = Length / 8; Units != 0; Units--) {
    Access::Store64(To, 0);
    To += 8;
  }
  for (UINTN Rest = Length % 8; Rest != 0; Rest--) {
    Access::Store8(To, 0);
    To++;
  }
  return Buffer;
}

template <class Access>
VOID *FillWith(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINTN To = (UINTN)Buffer;
  if (Length >= 4) {
    // At most three single bytes, so this never runs past Length.
    while ((To & 3) != 0) {
      Access::Store8(To, Value);
      To++;
      Length--;
    }
    UINT32 Word = (UINT32)Value * 0x01010101u;
    for (UINTN Words = Length / 4; Words != 0; Words--) {
      Access::Store32(To, Word);
      To += 4;
    }
    Length %= 4;
  }
  while (Length != 0) {
    Access::Store8(To, Value);
    To++;
    Length--;
  }
  return Buffer;
}
