// A byte-register SMBus device (the board-identification devices are of this kind): 256 registers
// addressed by the command byte, each readable and writable; registers never set read 0. A device
// may be told to fail every read or every write after acknowledging its address.
#pragma once
#include <array>

#include "Devices/Smbus/SmbusDevice.h"

namespace emu {

class SmbusRegisterDevice : public SmbusDevice {
 public:
  struct State {
    std::array<uint8_t, 256> Registers{};
    bool FailReads = false;
    bool FailWrites = false;
  };

  SmbusRegisterDevice(std::string Id, uint8_t Address, State Initial)
      : mId(std::move(Id)), mAddress(Address), mState(Initial) {}

  std::string Name() const override { return mId; }
  uint8_t Address() const override { return mAddress; }
  SmbusResult ReadByte(uint8_t Command, uint8_t &Value) override;
  SmbusResult WriteByte(uint8_t Command, uint8_t Value) override;

  uint8_t Register(uint8_t Command) const { return mState.Registers[Command]; }

 private:
  std::string mId;
  uint8_t mAddress;
  State mState;
};

}  // namespace emu
