/*
 * Writes a scenario's debug print settings into the settings record a loaded image exports, or
 * reads that record back. Both image forms find the record by symbol and treat a missing symbol as
 * an image without the service.
 */
#include "Debug/DebugSettingsImage.h"

#include "Firmware/Images.h"
#include "Scenario/Scenario.h"

namespace emu {

void OverrideDebugSettings(DEBUG_PRINT_SETTINGS &Record, const DebugSettingsSpec &Wanted) {
  // Only the optional fields the spec sets are written, so an empty spec leaves the record
  // unchanged.
  if (Wanted.DebugOutputEnable) Record.DebugOutputEnable = *Wanted.DebugOutputEnable;
  if (Wanted.DbgPortAllowed) Record.DbgPortAllowed = *Wanted.DbgPortAllowed;
  if (Wanted.DefaultLevelMask) Record.DefaultLevelMask = *Wanted.DefaultLevelMask;
  if (Wanted.UartBaseAddress) Record.UartBaseAddress = *Wanted.UartBaseAddress;
  if (Wanted.RedirectIoPort) Record.RedirectIoPort = *Wanted.RedirectIoPort;
}

bool OverrideDebugSettings(const HostImage &Image, const DebugSettingsSpec &Wanted) {
  auto *Record = static_cast<DEBUG_PRINT_SETTINGS *>(Image.Symbol(DEBUG_PRINT_SETTINGS_SYMBOL));
  if (Record == nullptr) {
    return false;
  }
  OverrideDebugSettings(*Record, Wanted);
  return true;
}

std::optional<DEBUG_PRINT_SETTINGS> ReadDebugSettings(const HostImage &Image) {
  const auto *Record = static_cast<const DEBUG_PRINT_SETTINGS *>(Image.Symbol(DEBUG_PRINT_SETTINGS_SYMBOL));
  if (Record == nullptr) {
    return std::nullopt;
  }
  // Returns a copy, so later overrides do not change what was read here.
  return *Record;
}

}  // namespace emu
