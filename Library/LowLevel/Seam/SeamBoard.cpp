//
// Board back end of the hardware seam: each primitive is the processor instruction itself.
// Built for x64 (the DXE and SMM drivers) and IA-32 (the PEI module); register-sized values are
// UINTN, so the same assembly serves both.
//
// This is the one place a device address is dereferenced: each memory primitive is a single
// volatile access of exactly its width.
//
#include "HardwareSeam.h"

#if defined(PLATFORM_X64)
#define SEAM_PUSH_BX "pushq %%rbx\n\t"
#define SEAM_POP_BX "popq %%rbx\n\t"
#define SEAM_PUSH_SI "pushq %%rsi\n\t"
#define SEAM_POP_SI "popq %%rsi\n\t"
#else
#define SEAM_PUSH_BX "pushl %%ebx\n\t"
#define SEAM_POP_BX "popl %%ebx\n\t"
#define SEAM_PUSH_SI "pushl %%esi\n\t"
#define SEAM_POP_SI "popl %%esi\n\t"
#endif

UINT8 SeamIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT16 SeamIoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT32 SeamIoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

VOID SeamIoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

VOID SeamIoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

VOID SeamIoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

UINT8 SeamMemRead8(UINTN Address) { return *(volatile UINT8 *)Address; }
UINT16 SeamMemRead16(UINTN Address) { return *(volatile UINT16 *)Address; }
UINT32 SeamMemRead32(UINTN Address) { return *(volatile UINT32 *)Address; }
VOID SeamMemWrite8(UINTN Address, UINT8 Value) { *(volatile UINT8 *)Address = Value; }
VOID SeamMemWrite16(UINTN Address, UINT16 Value) { *(volatile UINT16 *)Address = Value; }
VOID SeamMemWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }

UINT64 SeamMsrRead(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index) : "memory");
  return ((UINT64)High << 32) | Low;
}

VOID SeamMsrWrite(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)) : "memory");
}

UINT64 SeamReadDr2(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%dr2, %0" : "=r"(Value));
  return Value;
}

UINT64 SeamReadDr3(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%dr3, %0" : "=r"(Value));
  return Value;
}

UINT64 SeamReadDr7(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%dr7, %0" : "=r"(Value));
  return Value;
}

UINT64 SeamReadCr4(VOID) {
  UINTN Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

VOID SeamWriteDr2(UINT64 Value) {
  __asm__ __volatile__("mov %0, %%dr2" : : "r"((UINTN)Value) : "memory");
}

VOID SeamWriteDr7(UINT64 Value) {
  __asm__ __volatile__("mov %0, %%dr7" : : "r"((UINTN)Value) : "memory");
}

VOID SeamWriteCr4(UINT64 Value) {
  __asm__ __volatile__("mov %0, %%cr4" : : "r"((UINTN)Value) : "memory");
}

UINT64 SeamTscRead(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID SeamPause(VOID) { __asm__ __volatile__("pause" : : : "memory"); }

// The answer travels in SI. The flags, BX and SI are saved and restored around the instruction
// here; AX, CX and DX, which CPUID overwrites, are declared to the compiler, which keeps whatever
// its caller needs of them.
UINT16 SeamHaltBypassQuery(UINT32 Code) {
  UINT32 Answer;
  UINT32 Leaf = 0xBACCD00B;
  __asm__ __volatile__(
      "pushf\n\t" SEAM_PUSH_BX SEAM_PUSH_SI
      "movl $2, %%ebx\n\t"
      "xorl %%esi, %%esi\n\t"
      "cpuid\n\t"
      "movzwl %%si, %%eax\n\t" SEAM_POP_SI SEAM_POP_BX "popf"
      : "=a"(Answer), "+c"(Code)
      : "0"(Leaf)
      : "edx", "memory");
  return (UINT16)Answer;
}

UINTN SeamIdtBase(VOID) {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINTN Base;
  } Descriptor;
  __asm__ __volatile__("sidt %0" : "=m"(Descriptor));
  return Descriptor.Base;
}

// The debugger catches the OUT and reads EDX (command, and so the port), EAX (address) and EBX
// (count). BX is saved and restored around it.
VOID SeamOutToDebugger(UINT32 Command, UINT32 Address, UINT32 Count) {
  __asm__ __volatile__(
      SEAM_PUSH_BX
      "movl %2, %%ebx\n\t"
      "outl %%eax, %%dx\n\t" SEAM_POP_BX
      :
      : "d"(Command), "a"(Address), "c"(Count)
      : "memory");
}
