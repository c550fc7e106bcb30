// What a scenario asks of the DXE phase around PlatformDxe: which outside interfaces exist, how
// often the trigger protocol is installed before and after the driver starts, and how often
// ReadyToBoot is signalled. Reading a scenario (DxePlanRead.cpp) is kept apart from the phase, so
// that neither needs the other's headers.
#pragma once
#include <cstdint>

namespace emu {

struct Scenario;

struct DxePlan {
  bool RunPlatformDxe = true;        // the scenario dispatches PlatformDxe
  bool PcdProtocol = true;           // the firmware's PCD_PROTOCOL is installed
  bool SetupItemProtocol = true;     // SETUP_ITEM_PROTOCOL of another module is installed
  bool BoardRecordProtocol = true;   // BOARD_RECORD_PROTOCOL of another module is installed
  uint16_t RecordHandle = 0x0029;    // record handle the board-record service hands out
  uint32_t TriggerInstallsBefore = 0;  // trigger protocol installations before PlatformDxe starts
  uint32_t TriggerInstalls = 1;        // ... after it started
  uint32_t ReadyToBootSignals = 1;
  bool QueryNicMacs = true;          // a consumer calls GetOnboardNicMacAddresses once, after the triggers
};

DxePlan ReadDxePlan(const Scenario &S);

}  // namespace emu
