/*
 * Implements the switch's single control register; every other command fails with DeviceError.
 */
#include "Devices/Smbus/SmbusSwitch.h"

namespace emu {

SmbusResult SmbusSwitch::ReadByte(uint8_t Command, uint8_t &Value) {
  switch (Command) {
    case kControl:
      Value = mState.Channels;
      return SmbusResult::Ok;
    default:
      return SmbusResult::DeviceError;
  }
}

SmbusResult SmbusSwitch::WriteByte(uint8_t Command, uint8_t Value) {
  // FailWrites refuses every write, whatever the command; reads are not affected.
  if (mState.FailWrites) {
    return SmbusResult::DeviceError;
  }
  switch (Command) {
    case kControl:
      mState.Channels = Value;
      return SmbusResult::Ok;
    default:
      return SmbusResult::DeviceError;
  }
}

}  // namespace emu
