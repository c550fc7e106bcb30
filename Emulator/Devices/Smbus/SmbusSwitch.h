// An SMBus channel switch: one control register (command 0x00) holding the mask of the downstream
// channels that are connected, bit n for channel n. Writing it connects exactly the channels whose
// bits are set (0x00 disconnects all); reading it gives the mask back. Devices behind a channel
// answer only while that channel is connected.
#pragma once
#include "Devices/Smbus/SmbusDevice.h"

namespace emu {

class SmbusSwitch : public SmbusDevice {
 public:
  static constexpr uint8_t kControl = 0x00;

  struct State {
    uint8_t Channels = 0;     // connected channels
    bool FailWrites = false;  // every write is refused after the address
  };

  SmbusSwitch(std::string Id, uint8_t Address, State Initial) : mId(std::move(Id)), mAddress(Address), mState(Initial) {}

  std::string Name() const override { return mId; }
  uint8_t Address() const override { return mAddress; }
  SmbusResult ReadByte(uint8_t Command, uint8_t &Value) override;
  SmbusResult WriteByte(uint8_t Command, uint8_t Value) override;

  uint8_t Channels() const { return mState.Channels; }

 private:
  std::string mId;
  uint8_t mAddress;
  State mState;
};

}  // namespace emu
