/*
 * Builds the SMBus from a scenario in two passes over its device entries. The first pass attaches
 * every switch. The second pass attaches every register device with its initial registers and
 * failure flags. Entry errors are thrown as ScenarioError, with a path such as
 * "devices[3].address".
 */
#include "Devices/Smbus/SmbusScenario.h"

#include <cstdio>

#include "Devices/Smbus/SmbusRegisterDevice.h"
#include "Scenario/Scenario.h"
#include "Scenario/ScenarioParser.h"

namespace emu {

namespace {

std::string Byte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02x", Value);
  return Text;
}

std::string Entry(size_t Index) { return "devices[" + std::to_string(Index) + "]"; }

}  // namespace

void AttachScenarioSmbus(SmbusBus &Bus, const Scenario &S) {
  // Switches go first, so a device may name a switch that appears later in the entry list.
  for (size_t Index = 0; Index < S.Devices.size(); Index++) {
    const DeviceSpec &D = S.Devices[Index];
    if (const auto *Switch = std::get_if<SmbusSwitchSpec>(&D.Config)) {
      // A duplicate switch address is refused here, because FindSwitch would otherwise always
      // return the first switch at that address.
      if (Bus.FindSwitch(Switch->Address) != nullptr) {
        throw ScenarioError(S.Name, Entry(Index) + ".address", "a second smbus-switch at " + Byte(Switch->Address));
      }
      Bus.Attach(std::make_unique<SmbusSwitch>(D.Id, Switch->Address,
                                               SmbusSwitch::State{Switch->InitialChannels, Switch->FailWrites}));
    }
  }
  for (size_t Index = 0; Index < S.Devices.size(); Index++) {
    const DeviceSpec &D = S.Devices[Index];
    const auto *Device = std::get_if<SmbusDeviceSpec>(&D.Config);
    if (Device == nullptr) {
      continue;
    }
    SmbusRegisterDevice::State State;
    for (const auto &[Register, Value] : Device->Registers) {
      State.Registers[Register] = Value;
    }
    State.FailReads = Device->FailReads;
    State.FailWrites = Device->FailWrites;
    std::optional<SmbusChannel> Behind;
    if (Device->Behind) {
      // This is checked here, so the error names the scenario entry instead of surfacing as
      // Attach's std::invalid_argument.
      if (Bus.FindSwitch(Device->Behind->Switch) == nullptr) {
        throw ScenarioError(S.Name, Entry(Index) + ".behind",
                            "no smbus-switch at " + Byte(Device->Behind->Switch) + " in this scenario");
      }
      Behind = SmbusChannel{Device->Behind->Switch, Device->Behind->Channel};
    }
    Bus.Attach(std::make_unique<SmbusRegisterDevice>(D.Id, Device->Address, State), Behind);
  }
}

}  // namespace emu
