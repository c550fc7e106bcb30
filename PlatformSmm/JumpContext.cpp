//
// SetJump and LongJump. Both are plain assembly (naked functions): no prologue, so the stack
// pointer and return address they see are the caller's. Arguments arrive as the UEFI x64
// convention passes them: RCX the context, RDX the value.
//
#include "JumpContext.h"

#define JUMP_TEXT(Value) #Value
#define JUMP_OFFSET(Value) JUMP_TEXT(Value)

extern "C" {

__attribute__((naked)) UINTN EFIAPI SetJump(JUMP_CONTEXT * /* Context, in RCX */) {
  __asm__(
      "movq %rbx, " JUMP_OFFSET(JUMP_CONTEXT_RBX) "(%rcx)\n\t"
      // The caller's stack pointer once this returns: just above the return address.
      "leaq 8(%rsp), %rax\n\t"
      "movq %rax, " JUMP_OFFSET(JUMP_CONTEXT_RSP) "(%rcx)\n\t"
      "movq %rbp, " JUMP_OFFSET(JUMP_CONTEXT_RBP) "(%rcx)\n\t"
      "movq %rdi, " JUMP_OFFSET(JUMP_CONTEXT_RDI) "(%rcx)\n\t"
      "movq %rsi, " JUMP_OFFSET(JUMP_CONTEXT_RSI) "(%rcx)\n\t"
      "movq %r12, " JUMP_OFFSET(JUMP_CONTEXT_R12) "(%rcx)\n\t"
      "movq %r13, " JUMP_OFFSET(JUMP_CONTEXT_R13) "(%rcx)\n\t"
      "movq %r14, " JUMP_OFFSET(JUMP_CONTEXT_R14) "(%rcx)\n\t"
      "movq %r15, " JUMP_OFFSET(JUMP_CONTEXT_R15) "(%rcx)\n\t"
      "movq (%rsp), %rax\n\t"
      "movq %rax, " JUMP_OFFSET(JUMP_CONTEXT_RIP) "(%rcx)\n\t"
      "stmxcsr " JUMP_OFFSET(JUMP_CONTEXT_MXCSR) "(%rcx)\n\t"
      "movdqu %xmm6, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x00(%rcx)\n\t"
      "movdqu %xmm7, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x10(%rcx)\n\t"
      "movdqu %xmm8, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x20(%rcx)\n\t"
      "movdqu %xmm9, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x30(%rcx)\n\t"
      "movdqu %xmm10, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x40(%rcx)\n\t"
      "movdqu %xmm11, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x50(%rcx)\n\t"
      "movdqu %xmm12, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x60(%rcx)\n\t"
      "movdqu %xmm13, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x70(%rcx)\n\t"
      "movdqu %xmm14, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x80(%rcx)\n\t"
      "movdqu %xmm15, " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x90(%rcx)\n\t"
      "xorl %eax, %eax\n\t"
      "ret\n\t");
}

__attribute__((naked)) VOID EFIAPI LongJump(JUMP_CONTEXT * /* Context, in RCX */, UINTN /* Value, in RDX */) {
  __asm__(
      "ldmxcsr " JUMP_OFFSET(JUMP_CONTEXT_MXCSR) "(%rcx)\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x00(%rcx), %xmm6\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x10(%rcx), %xmm7\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x20(%rcx), %xmm8\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x30(%rcx), %xmm9\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x40(%rcx), %xmm10\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x50(%rcx), %xmm11\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x60(%rcx), %xmm12\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x70(%rcx), %xmm13\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x80(%rcx), %xmm14\n\t"
      "movdqu " JUMP_OFFSET(JUMP_CONTEXT_XMM6) "+0x90(%rcx), %xmm15\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_RBX) "(%rcx), %rbx\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_RBP) "(%rcx), %rbp\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_RDI) "(%rcx), %rdi\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_RSI) "(%rcx), %rsi\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_R12) "(%rcx), %r12\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_R13) "(%rcx), %r13\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_R14) "(%rcx), %r14\n\t"
      "movq " JUMP_OFFSET(JUMP_CONTEXT_R15) "(%rcx), %r15\n\t"
      // SetJump's result on resumption.
      "movq %rdx, %rax\n\t"
      // The stack last: from here on only the context is read, never the old stack.
      "movq " JUMP_OFFSET(JUMP_CONTEXT_RSP) "(%rcx), %rsp\n\t"
      "jmpq *" JUMP_OFFSET(JUMP_CONTEXT_RIP) "(%rcx)\n\t");
}
}
