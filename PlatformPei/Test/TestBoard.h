// Scenarios for the PlatformPei tests: the typical board with PlatformPei as the only module, and
// small editors for the parts a test varies.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Scenario/Scenario.h"

// PCD values no run of the module would write, so a token left alone shows it.
inline constexpr uint32_t UntouchedBoardIdA = 0xAAAA5555;
inline constexpr uint8_t UntouchedBoardIdB = 0x99;
inline constexpr uint64_t UntouchedSetupOption = 0x1234;

inline emu::Scenario TestBoard() {
  emu::Scenario S = emu::TypicalBoard();
  S.Name = "pei-test";
  S.Sequence.Modules = {"PlatformPei"};
  S.Pcds[413].Value = UntouchedBoardIdA;
  S.Pcds[414].Value = UntouchedBoardIdB;
  S.Pcds[495].Value = UntouchedSetupOption;
  return S;
}

template <typename Config>
Config &DeviceOf(emu::Scenario &S, const std::string &Id) {
  for (emu::DeviceSpec &D : S.Devices) {
    if (D.Id == Id) {
      return std::get<Config>(D.Config);
    }
  }
  throw std::invalid_argument("no device " + Id);
}

inline emu::SmbusDeviceSpec &BoardIdA(emu::Scenario &S) { return DeviceOf<emu::SmbusDeviceSpec>(S, "board-id-a"); }
inline emu::SmbusDeviceSpec &BoardIdB(emu::Scenario &S) { return DeviceOf<emu::SmbusDeviceSpec>(S, "board-id-b"); }
inline emu::SmbusSwitchSpec &SwitchA(emu::Scenario &S) { return DeviceOf<emu::SmbusSwitchSpec>(S, "smbus-switch-a"); }

// Replaces the Setup variable's data, or removes the variable.
inline void SetSetupVariable(emu::Scenario &S, std::optional<std::vector<uint8_t>> Data) {
  std::erase_if(S.Variables, [](const emu::VariableSpec &V) { return V.Name == u"Setup"; });
  if (Data) {
    S.Variables.push_back({u"Setup", emu::SetupVariableGuid(), 0x7, *Data});
  }
}

inline void AddFault(emu::Scenario &S, const std::string &Service, uint32_t Call = 1, uint64_t Status = EFI_DEVICE_ERROR) {
  S.Faults.push_back({Service, Call, Status, std::string("PlatformPei")});
}
