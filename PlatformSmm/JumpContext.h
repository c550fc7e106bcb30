//
// A resume point for the SMM driver's entry: SetJump records the caller's non-volatile state of
// the x64 UEFI calling convention, and LongJump brings control back to the instruction after the
// matching SetJump with that state restored.
//
#pragma once
#include "Base.h"

#if !defined(PLATFORM_X64)
#error "the jump context holds the x64 register state"
#endif

// The saved state, in the order SetJump stores it. Rsp is the caller's stack pointer as it is
// once SetJump has returned; Rip is SetJump's return address. The XMM registers follow MXCSR
// directly, 16 bytes each, with no alignment demand (they are moved unaligned).
typedef struct {
  UINT64 Rbx;
  UINT64 Rsp;
  UINT64 Rbp;
  UINT64 Rdi;
  UINT64 Rsi;
  UINT64 R12;
  UINT64 R13;
  UINT64 R14;
  UINT64 R15;
  UINT64 Rip;
  UINT32 MxCsr;
  UINT8 Xmm[10][16];  // XMM6 .. XMM15
} JUMP_CONTEXT;

// Offsets the assembly uses.
#define JUMP_CONTEXT_RBX 0
#define JUMP_CONTEXT_RSP 8
#define JUMP_CONTEXT_RBP 16
#define JUMP_CONTEXT_RDI 24
#define JUMP_CONTEXT_RSI 32
#define JUMP_CONTEXT_R12 40
#define JUMP_CONTEXT_R13 48
#define JUMP_CONTEXT_R14 56
#define JUMP_CONTEXT_R15 64
#define JUMP_CONTEXT_RIP 72
#define JUMP_CONTEXT_MXCSR 80
#define JUMP_CONTEXT_XMM6 84

static_assert(OFFSET_OF(JUMP_CONTEXT, Rbx) == JUMP_CONTEXT_RBX && OFFSET_OF(JUMP_CONTEXT, Rsp) == JUMP_CONTEXT_RSP &&
                  OFFSET_OF(JUMP_CONTEXT, Rbp) == JUMP_CONTEXT_RBP && OFFSET_OF(JUMP_CONTEXT, Rdi) == JUMP_CONTEXT_RDI &&
                  OFFSET_OF(JUMP_CONTEXT, Rsi) == JUMP_CONTEXT_RSI && OFFSET_OF(JUMP_CONTEXT, R12) == JUMP_CONTEXT_R12 &&
                  OFFSET_OF(JUMP_CONTEXT, R13) == JUMP_CONTEXT_R13 && OFFSET_OF(JUMP_CONTEXT, R14) == JUMP_CONTEXT_R14 &&
                  OFFSET_OF(JUMP_CONTEXT, R15) == JUMP_CONTEXT_R15 && OFFSET_OF(JUMP_CONTEXT, Rip) == JUMP_CONTEXT_RIP &&
                  OFFSET_OF(JUMP_CONTEXT, MxCsr) == JUMP_CONTEXT_MXCSR && OFFSET_OF(JUMP_CONTEXT, Xmm) == JUMP_CONTEXT_XMM6,
              "JUMP_CONTEXT layout");
static_assert(OFFSET_OF(JUMP_CONTEXT, Xmm) + sizeof(((JUMP_CONTEXT *)0)->Xmm) == 244, "JUMP_CONTEXT holds 244 bytes of state");

extern "C" {
// Saves the state into Context and returns 0. Returns again, with LongJump's Value, each time a
// LongJump on Context resumes here.
__attribute__((returns_twice)) UINTN EFIAPI SetJump(JUMP_CONTEXT *Context);
// Restores the state of Context and resumes after the SetJump that saved it, which then returns
// Value. The frame that called SetJump must still be live.
__attribute__((noreturn)) VOID EFIAPI LongJump(JUMP_CONTEXT *Context, UINTN Value);
}
