//
// The host image's build-time debug settings: one record in the image's data holding the shipped
// values, exported so that the emulator can put another build's settings in place between
// loading the image and starting it. The board build compiles the values in as constants
// (DebugTransports.h) and has no record.
//
#include "DebugTransports.h"

#if defined(PLATFORM_HOST_BUILD)
extern "C" {
__attribute__((visibility("default"))) constinit DEBUG_PRINT_SETTINGS mDebugPrintSettings =
    DEBUG_PRINT_SHIPPED_SETTINGS;
}
#endif
