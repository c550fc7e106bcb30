//
// The host back end of the hardware seam: a table of calls into the emulated machine.
// Each module image has its own pointer `mHostSeam`; the emulator sets it after loading the image
// and before starting it. Shared by the module side (SeamHost.cpp) and the emulator.
//
#pragma once
#include "Base.h"

typedef enum {
  HostRegisterDr2 = 2,
  HostRegisterDr3 = 3,
  HostRegisterDr7 = 7,
  HostRegisterCr4 = 0x104,
} HOST_SEAM_REGISTER;

typedef struct HOST_SEAM {
  VOID *Context;
  // Width is the access size in bytes: 1, 2 or 4.
  UINT32 (*IoRead)(VOID *Context, UINT16 Port, UINT8 Width);
  VOID (*IoWrite)(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT32 (*MemRead)(VOID *Context, UINT64 Address, UINT8 Width);
  VOID (*MemWrite)(VOID *Context, UINT64 Address, UINT8 Width, UINT32 Value);
  UINT64 (*MsrRead)(VOID *Context, UINT32 Index);
  VOID (*MsrWrite)(VOID *Context, UINT32 Index, UINT64 Value);
  UINT64 (*RegisterRead)(VOID *Context, UINT32 Register);
  VOID (*RegisterWrite)(VOID *Context, UINT32 Register, UINT64 Value);
  UINT64 (*TscRead)(VOID *Context);
  VOID (*Pause)(VOID *Context);
  UINT16 (*HaltBypassQuery)(VOID *Context, UINT32 Code);
  UINTN (*IdtBase)(VOID *Context);
  VOID (*DebuggerOut)(VOID *Context, UINT32 Command, UINT32 Address, UINT32 Count);
} HOST_SEAM;

// Name of the exported pointer the emulator looks up in a loaded module image.
#define HOST_SEAM_SYMBOL "mHostSeam"
