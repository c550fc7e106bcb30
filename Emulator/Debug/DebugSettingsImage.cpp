#include "Debug/DebugSettingsImage.h"

#include "Firmware/Images.h"
#include "Scenario/Scenario.h"

namespace emu {

void OverrideDebugSettings(DEBUG_PRINT_SETTINGS &Record, const DebugSettingsSpec &Spec) {
  if (Spec.DebugOutputEnable) Record.DebugOutputEnable = *Spec.DebugOutputEnable;
  if (Spec.DbgPortAllowed) Record.DbgPortAllowed = *Spec.DbgPortAllowed;
  if (Spec.DefaultLevelMask) Record.DefaultLevelMask = *Spec.DefaultLevelMask;
  if (Spec.UartBaseAddress) Record.UartBaseAddress = *Spec.UartBaseAddress;
  if (Spec.RedirectIoPort) Record.RedirectIoPort = *Spec.RedirectIoPort;
}

bool OverrideDebugSettings(const HostImage &Image, const DebugSettingsSpec &Spec) {
  auto *Record = static_cast<DEBUG_PRINT_SETTINGS *>(Image.Symbol(DEBUG_PRINT_SETTINGS_SYMBOL));
  if (Record == nullptr) {
    return false;
  }
  OverrideDebugSettings(*Record, Spec);
  return true;
}

std::optional<DEBUG_PRINT_SETTINGS> ReadDebugSettings(const HostImage &Image) {
  const auto *Record = static_cast<const DEBUG_PRINT_SETTINGS *>(Image.Symbol(DEBUG_PRINT_SETTINGS_SYMBOL));
  if (Record == nullptr) {
    return std::nullopt;
  }
  return *Record;
}

}  // namespace emu
