//
// The hardware debugger port transport. The channel is an I/O breakpoint on port 0x99CC armed
// through MSR 0xC001100A, DR2, DR7 and CR4; a write to the port with the text's address and
// length in registers hands the text to the debugger. A control buffer the debugger may leave in
// the early-heap list supplies this transport's level filter and can switch printing off or ask
// for buffered text (DebugPortBuffer.cpp).
//
#include "DebugTransports.h"
#include "HardwareSeam.h"
#include "HeapList.h"
#include "LowLevel.h"

// The highest address plus one that the debugger's 32-bit address register reaches.
#define DBG_PORT_ADDRESS_LIMIT 0x100000000ULL

constinit const DEBUG_TRANSPORT mDbgPortTransport = {
    DbgPortIsEnabled,
    DbgPortInit,
    DbgPortGetFilter,
    DbgPortWrite,
};

// Allowed by the build, and either the print path is on (exactly 1) or an earlier phase left
// the breakpoint address in DR2.
BOOLEAN DbgPortIsEnabled(VOID) {
  if (mDebugPrintSettings.DbgPortAllowed == 0) {
    return FALSE;
  }
  if (mDebugPrintSettings.DebugOutputEnable == 1) {
    return TRUE;
  }
  return Dr2Read() == DBG_PORT_PORT;
}

BOOLEAN DbgPortIsArmed(VOID) {
  if ((MsrRead(DBG_PORT_CONTROL_MSR) & DBG_PORT_CONTROL_ENABLE) == 0) {
    return FALSE;
  }
  if ((Dr7Read() & DBG_PORT_DR7_VALUE) != DBG_PORT_DR7_VALUE) {
    return FALSE;
  }
  return (Cr4Read() & DBG_PORT_CR4_DE) != 0;
}

// Arms the breakpoint when the channel is in use but some part of the arming was lost. DR7 is
// replaced as a whole: breakpoint 2 is the only one left enabled.
VOID DbgPortInit(VOID) {
  if (!DbgPortIsEnabled() || DbgPortIsArmed()) {
    return;
  }
  MsrOrWrite(DBG_PORT_CONTROL_MSR, DBG_PORT_CONTROL_ENABLE);
  Dr2Write(DBG_PORT_PORT);
  Dr7Write(DBG_PORT_DR7_VALUE);
  Cr4Write(Cr4Read() | DBG_PORT_CR4_DE);
}

// The debugger's control buffer, when DR3 is nonzero (the debugger's sign that it left one) and
// the early-heap list holds a buffer under its handle with its signature, large enough for the
// control fields and the text area its Capacity declares. Anything else counts as no buffer.
BOOLEAN DbgPortFindBuffer(DEBUG_PORT_BUFFER **Buffer) {
  if (Dr3Read() == 0) {
    return FALSE;
  }
  HEAP_BUFFER_QUERY Query = {DBG_PORT_BUFFER_HANDLE, 0, NULL};
  if (HeapListLocateBuffer(&Query, NULL) != HEAP_LIST_FOUND) {
    return FALSE;
  }
  if (Query.Data == NULL || Query.Size < DBG_PORT_BUFFER_TEXT_OFFSET) {
    return FALSE;
  }
  DEBUG_PORT_BUFFER *Candidate = (DEBUG_PORT_BUFFER *)Query.Data;
  if (Candidate->Signature != DBG_PORT_BUFFER_SIGNATURE) {
    return FALSE;
  }
  if (Query.Size - DBG_PORT_BUFFER_TEXT_OFFSET < Candidate->Capacity) {
    return FALSE;
  }
  *Buffer = Candidate;
  return TRUE;
}

// The control buffer's filter replaces the default; without a buffer the default stays.
BOOLEAN DbgPortGetFilter(UINT64 *Filter) {
  DEBUG_PORT_BUFFER *Buffer = NULL;
  if (DbgPortFindBuffer(&Buffer)) {
    *Filter = Buffer->LevelFilter;
  }
  return TRUE;
}

VOID DbgPortWrite(CONST CHAR8 *Text, UINTN Length) {
  if (!DbgPortIsEnabled()) {
    return;
  }
  DEBUG_PORT_BUFFER *Buffer = NULL;
  if (!DbgPortFindBuffer(&Buffer)) {
    DbgPortHandOver(Text, Length);
    return;
  }
  if (Buffer->PrintEnabled != 1) {
    return;
  }
  if (Buffer->BufferedMode == 1) {
    DbgPortBufferedWrite(Text, Length, Buffer);
  } else {
    DbgPortHandOver(Text, Length);
  }
}

VOID DbgPortSignal(UINT32 Command, UINT32 Address, UINT32 Count) { SeamOutToDebugger(Command, Address, Count); }

VOID DbgPortHandOver(CONST VOID *Data, UINTN Count) {
  UINT64 Address = (UINT64)(UINTN)Data;
  if (Address >= DBG_PORT_ADDRESS_LIMIT || (UINT64)Count > DBG_PORT_ADDRESS_LIMIT - Address) {
    return;
  }
  DbgPortSignal(DBG_PORT_PRINT_COMMAND, (UINT32)Address, (UINT32)Count);
}
