// What a scenario asks of the PEI phase and of the boot's stores, in plain terms: the stores'
// contents (PCDs, variables, injected faults) and the order of the outside PPIs around PlatformPei.
//
// Reading a scenario (PeiPlanRead.cpp) and filling a boot (BoardStoresApply.cpp) are kept in
// separate files, so that neither needs the other's headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Base.h"
#include "Firmware/Faults.h"

namespace emu {

struct Scenario;
class Firmware;

struct BoardStores {
  struct Pcd {
    uint32_t Token = 0;
    uint8_t Bytes = 4;        // 1, 2, 4 or 8
    bool Boolean = false;     // a BOOLEAN token (Bytes 1)
    uint64_t Value = 0;
    bool CommBuffer = false;  // the value is the address of a communication buffer the boot provides
  };
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid{};
    uint32_t Attributes = 0;
    std::vector<uint8_t> Data;
  };
  std::vector<Pcd> Pcds;
  std::vector<Variable> Variables;
  std::vector<FaultRule> Faults;
};

enum class PeiTiming : uint8_t { Before, After, Never };

struct PeiPlan {
  bool RunPlatformPei = true;                  // the scenario dispatches PlatformPei
  PeiTiming Smbus2Ppi = PeiTiming::After;      // relative to PlatformPei's entry
  PeiTiming ChannelSetupPpi = PeiTiming::After;
  bool PcdPpi = true;                          // the firmware's PCD_PPI is installed first
  bool ReadOnlyVariablePpi = true;             // ... and its read-only variable PPI
};

BoardStores ReadBoardStores(const Scenario &S);
PeiPlan ReadPeiPlan(const Scenario &S);

// Declares the PCDs, sets the variables and adds the faults to the boot's stores and gate.
// A communication-buffer PCD gets a zeroed 4 KiB buffer in the arena.
void ApplyBoardStores(Firmware &F, const BoardStores &Stores);

const char *PeiTimingName(PeiTiming Timing);

}  // namespace emu
