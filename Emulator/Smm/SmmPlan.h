// What a scenario asks of the SMM face and of the boot around the SMM driver, in plain terms.
// Reading a scenario (SmmPlanRead.cpp) is kept apart from the firmware side, so that neither needs
// the other's headers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Uefi.h"

namespace emu {

struct Scenario;

// The SMIs that can be raised from outside.
enum class SmmSmi : uint8_t { S5, PowerButton };

// "S5 entry", "power button"
const char *SmmSmiName(SmmSmi Smi);

struct SmmPlan {
  bool SmmBase2 = true;        // SmmBase2 is installed
  bool InSmm = true;           // its InSmm answer
  bool SmmAccess2 = true;      // SmmAccess2 is installed
  // The ranges GetCapabilities reports; absent: one range over the firmware's SMRAM pool.
  std::optional<std::vector<EFI_SMRAM_DESCRIPTOR>> SmramRanges;
  bool SxDispatch = true;           // the sleep-state dispatcher is installed in SMM
  bool PowerButtonDispatch = true;  // the power-button dispatcher is installed in SMM
  bool StatusCode = true;           // the SMM status-code protocol
  bool SecondStatusCode = true;     // the second status-code protocol
  bool RuntimeTable = true;         // the SMM runtime table in the SMST's configuration table
  // The 64-bit modules the boot starts, in order ("PlatformDxe", "PlatformSmm").
  std::vector<std::string> Modules{"PlatformDxe", "PlatformSmm"};
  std::vector<SmmSmi> Smis;         // raised after ReadyToBoot, in order
};

SmmPlan ReadSmmPlan(const Scenario &S);

}  // namespace emu
