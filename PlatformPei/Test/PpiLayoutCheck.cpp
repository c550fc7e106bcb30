// Compiles the PPI layouts PlatformPei publishes and consumes, so their size and offset checks
// hold for the IA-32 as well as the x64 build.
#include "../Include/ChannelSetupPpi.h"
#include "../Include/PlatformHooksPpi.h"
