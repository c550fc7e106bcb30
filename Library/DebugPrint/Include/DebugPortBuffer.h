//
// The hardware debugger channel: the debugger watches an I/O breakpoint on port 0x99CC; a write
// there with the command in EDX, the text's address in EAX and its length in EBX hands the text
// over. The debugger may also leave a control buffer in the early-heap list (handle 0xA014) that
// sets the channel's level filter, can switch printing off, and can ask for text to be collected
// and handed over in full blocks.
//
// The control buffer is a memory format shared with the debugger: its offsets are binding.
//
#pragma once
#include "Base.h"

// Port watched by breakpoint 2; also the value DR2 holds when the channel is armed.
#define DBG_PORT_PORT 0x99CC
// EDX of a text hand-over: the port in the low 16 bits, the print command in the high 16.
#define DBG_PORT_PRINT_COMMAND 0xC0BF99CCu
// DR7 of an armed channel: breakpoint 2 globally enabled (bit 5), the always-one bit 10, and
// R/W2 = 10b (I/O read or write, bits 25:24) with LEN2 = 00.
#define DBG_PORT_DR7_VALUE 0x2000420ULL
// Bit 0 of this MSR must be set for the channel to be armed.
#define DBG_PORT_CONTROL_MSR 0xC001100Au
#define DBG_PORT_CONTROL_ENABLE 0x1ULL
// CR4 debugging extensions (I/O breakpoints).
#define DBG_PORT_CR4_DE 0x8ULL

// The control buffer: its handle in the early-heap list, its signature, and the port that gets a
// 16-bit write at the start of every message collected in buffered mode.
#define DBG_PORT_BUFFER_HANDLE 0xA014u
#define DBG_PORT_BUFFER_SIGNATURE 0xDB1099CCu
#define DBG_PORT_BUFFER_STATUS_PORT 0xFFED

typedef struct {
  UINT32 Signature;      // DBG_PORT_BUFFER_SIGNATURE
  UINT8 Reserved0[2];
  UINT16 Capacity;       // bytes of the text area
  UINT16 FillCount;      // bytes the text area holds now
  UINT8 PrintEnabled;    // 1: text is taken; anything else: text is dropped
  UINT8 Reserved1[7];
  UINT8 BufferedMode;    // 1: collect text in the text area; anything else: hand each message over
  UINT8 Reserved2[5];
  UINT64 LevelFilter;    // replaces the default level filter for this channel
  UINT8 Reserved3[481];
  // The text area, Capacity bytes, starts at DBG_PORT_BUFFER_TEXT_OFFSET.
} DEBUG_PORT_BUFFER;

#define DBG_PORT_BUFFER_TEXT_OFFSET 513
static_assert(OFFSET_OF(DEBUG_PORT_BUFFER, Capacity) == 6 && OFFSET_OF(DEBUG_PORT_BUFFER, FillCount) == 8 &&
                  OFFSET_OF(DEBUG_PORT_BUFFER, PrintEnabled) == 10 && OFFSET_OF(DEBUG_PORT_BUFFER, BufferedMode) == 18 &&
                  OFFSET_OF(DEBUG_PORT_BUFFER, LevelFilter) == 24,
              "DEBUG_PORT_BUFFER layout");
static_assert(OFFSET_OF(DEBUG_PORT_BUFFER, Reserved3) + 481 == DBG_PORT_BUFFER_TEXT_OFFSET,
              "DEBUG_PORT_BUFFER text area offset");
