/*
 * Serves each transfer from a 256-byte register array, unless the matching failure flag is set.
 */
#include "Devices/Smbus/SmbusRegisterDevice.h"

namespace emu {

SmbusResult SmbusRegisterDevice::ReadByte(uint8_t Command, uint8_t &Value) {
  if (mState.FailReads) {
    return SmbusResult::DeviceError;
  }
  // A uint8_t command always indexes within the 256 registers.
  Value = mState.Registers[Command];
  return SmbusResult::Ok;
}

SmbusResult SmbusRegisterDevice::WriteByte(uint8_t Command, uint8_t Value) {
  if (mState.FailWrites) {
    return SmbusResult::DeviceError;
  }
  mState.Registers[Command] = Value;
  return SmbusResult::Ok;
}

}  // namespace emu
