// The build-time debug settings of a host module image. The image keeps them in one exported
// record (DEBUG_PRINT_SETTINGS_SYMBOL); a scenario's `debug` section stands for a build of the
// module with other settings, so the emulator writes them there after loading the image and
// before its entry runs. The module itself never writes them.
#pragma once
#include <optional>

#include "DebugPrintSettings.h"

namespace emu {

struct HostImage;
struct DebugSettingsSpec;

// Sets the fields the scenario names; the others keep the record's values.
void OverrideDebugSettings(DEBUG_PRINT_SETTINGS &Record, const DebugSettingsSpec &Wanted);

// The same on a loaded image. False when the image carries no debug print service.
bool OverrideDebugSettings(const HostImage &Image, const DebugSettingsSpec &Wanted);

// The settings a loaded image runs with, or nothing when it carries no debug print service.
std::optional<DEBUG_PRINT_SETTINGS> ReadDebugSettings(const HostImage &Image);

}  // namespace emu
