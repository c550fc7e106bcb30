// The board's SMBus: devices behind a switch channel answer only while it is connected; failures
// come from the device; scenario entries that name a missing switch are refused by path.
#include <gtest/gtest.h>

#include "Devices/Smbus/SmbusBus.h"
#include "Devices/Smbus/SmbusRegisterDevice.h"
#include "Devices/Smbus/SmbusScenario.h"
#include "Scenario/ScenarioParser.h"

namespace {

using emu::SmbusResult;

struct Step {
  bool Write;
  uint8_t Address;
  uint8_t Data;  // written, or expected when read
  SmbusResult Result;
};

TEST(SmbusBusTest, DevicesBehindAChannelAnswerOnlyWhileItIsConnected) {
  emu::Trace T;
  emu::SmbusBus Bus(T);
  Bus.Attach(std::make_unique<emu::SmbusSwitch>("switch", 0x71, emu::SmbusSwitch::State{}));
  emu::SmbusRegisterDevice::State Id;
  Id.Registers[0] = 0x5A;
  Bus.Attach(std::make_unique<emu::SmbusRegisterDevice>("id", 0x3B, Id), emu::SmbusChannel{0x71, 0x10});
  emu::SmbusRegisterDevice::State Broken;
  Broken.FailReads = true;
  Bus.Attach(std::make_unique<emu::SmbusRegisterDevice>("broken", 0x50, Broken));

  const Step Steps[] = {
      {false, 0x3B, 0, SmbusResult::NoAcknowledge},   // channel not connected at power-on
      {true, 0x71, 0x10, SmbusResult::Ok},
      {false, 0x3B, 0x5A, SmbusResult::Ok},
      {true, 0x71, 0x30, SmbusResult::Ok},            // several channels at once
      {false, 0x3B, 0x5A, SmbusResult::Ok},
      {true, 0x71, 0x20, SmbusResult::Ok},
      {false, 0x3B, 0, SmbusResult::NoAcknowledge},
      {false, 0x71, 0x20, SmbusResult::Ok},           // the switch reads its mask back
      {false, 0x50, 0, SmbusResult::DeviceError},
      {false, 0x33, 0, SmbusResult::NoAcknowledge},   // nobody there
  };
  for (const Step &S : Steps) {
    uint8_t Value = 0;
    const SmbusResult R = S.Write ? Bus.WriteByte(S.Address, 0x00, S.Data) : Bus.ReadByte(S.Address, 0x00, Value);
    EXPECT_EQ(R, S.Result) << (S.Write ? "write " : "read ") << int(S.Address);
    if (!S.Write && R == SmbusResult::Ok) {
      EXPECT_EQ(Value, S.Data);
    }
  }
  EXPECT_EQ(Bus.Transactions().size(), std::size(Steps));
}

TEST(SmbusBusTest, ScenarioDeviceBehindAMissingSwitchIsRefusedByPath) {
  emu::Scenario S = emu::TypicalBoard();
  for (size_t Index = 0; Index < S.Devices.size(); Index++) {
    if (S.Devices[Index].Id == "board-id-b") {
      std::get<emu::SmbusDeviceSpec>(S.Devices[Index].Config).Behind->Switch = 0x72;
      emu::Trace T;
      emu::SmbusBus Bus(T);
      try {
        emu::AttachScenarioSmbus(Bus, S);
        FAIL() << "accepted a device behind a missing switch";
      } catch (const emu::ScenarioError &E) {
        EXPECT_EQ(E.Path, "devices[" + std::to_string(Index) + "].behind");
      }
    }
  }
}

}  // namespace
