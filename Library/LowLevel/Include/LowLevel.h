//
// Low-level access routines shared by the 64-bit modules: by-width port and memory access,
// processor registers, memory routines and bounded string lengths.
//
#pragma once
#include "Base.h"

// Longest format or string the routines measure; longer ones are reported as this plus one.
#define FORMAT_LENGTH_LIMIT 1000000

UINTN AsciiLengthBounded(CONST CHAR8 *String);
UINTN WideLengthBounded(CONST CHAR16 *String);

//
// Width codes of the by-width accessors. Each code also has an alias with bit 7 set
// (0x81, 0x82, 0x83) that acts exactly like it; every other code is refused.
//
#define IO_WIDTH_8 1
#define IO_WIDTH_16 2
#define IO_WIDTH_32 3
#define IO_WIDTH_ALIAS(Width) ((Width) | 0x80)

// Post codes raised on a refused width code (library 1, low-level access).
#define POST_CODE_IO_READ_WIDTH 0x10133
#define POST_CODE_IO_WRITE_WIDTH 0x10170
#define POST_CODE_MEM_READ_WIDTH 0x10314
#define POST_CODE_MEM_WRITE_WIDTH 0x10355

// Each call is exactly one access of the given width; *Value is read or written in that width
// only. A refused width code halts with the accessor's post code; if the halt is bypassed the
// accessor returns without touching the port, the address or *Value.
VOID IoReadByWidth(UINT32 Width, UINT16 Port, VOID *Value);
VOID IoWriteByWidth(UINT32 Width, UINT16 Port, CONST VOID *Value);
VOID MemReadByWidth(UINT32 Width, UINT64 Address, VOID *Value);
VOID MemWriteByWidth(UINT32 Width, UINT64 Address, CONST VOID *Value);

// Model-specific registers. MsrOrWrite reads, ORs OrMask in, writes back and returns the value written.
UINT64 MsrRead(UINT32 Index);
UINT64 MsrOrWrite(UINT32 Index, UINT64 OrMask);

// Debug and control registers; the writers return the value written.
UINT64 Dr2Read(VOID);
UINT64 Dr3Read(VOID);
UINT64 Dr7Read(VOID);
UINT64 Cr4Read(VOID);
UINT64 Dr2Write(UINT64 Value);
UINT64 Dr7Write(UINT64 Value);
UINT64 Cr4Write(UINT64 Value);

// Time-stamp counter, both halves combined.
UINT64 TscRead(VOID);
// One processor pause hint.
VOID SpinPause(VOID);

//
// Memory routines on ordinary memory. Each returns its first argument.
//
// Copies Length bytes; correct for overlapping ranges. When the destination starts inside the
// source range above its start, bytes are copied singly from the last to the first; otherwise
// forwards, in 8-byte units and then the remaining bytes.
VOID *MemCopyOverlapSafe(VOID *Destination, CONST VOID *Source, UINTN Length);
// Clears Length bytes in 8-byte units, then the remaining Length mod 8 bytes.
VOID *MemZero(VOID *Buffer, UINTN Length);
// Stores Value in Length bytes: single bytes up to a 4-byte boundary, then 32-bit words holding
// Value four times, then the remaining bytes singly. Below 4 bytes, single bytes only.
VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value);
