//
// Types for values the caller may place at any address (a byte inside a packed record, for
// example). An access through them is still one access of the type's width.
//
#pragma once
#include "Base.h"

typedef UINT8 UNALIGNED_UINT8;
typedef UINT16 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT16;
typedef UINT32 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT32;
typedef UINT64 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT64;
