//
// The transports table and the members several transports share.
//
#include "DebugTransports.h"

// Lists the transports in the order each message visits them, ending with the NULL entry that
// stops the dispatcher's loops, and defines the shared members that several transports use to fill
// their slots.
constinit const DEBUG_TRANSPORT *const mDebugTransports[] = {
    &mRedirectIoTransport,
    &mDbgPortTransport,
    &mUartTransport,
    &mSerialFifoTransport,
    NULL,
};

BOOLEAN DebugTransportFollowsOutputEnable(VOID) { return mDebugPrintSettings.DebugOutputEnable; }

BOOLEAN DebugTransportAlwaysEnabled(VOID) { return TRUE; }

VOID DebugTransportNoInit(VOID) {}

BOOLEAN DebugTransportKeepsDefaultFilter(UINT64 *Filter) {
  (VOID) Filter;
  return FALSE;
}
