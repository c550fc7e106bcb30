// A device on the board's SMBus. It answers byte transfers addressed to its 7-bit address: a read
// of a register (the transfer's command byte) or a write of one. One small file per device kind.
#pragma once
#include <cstdint>
#include <string>

namespace emu {

enum class SmbusResult : uint8_t {
  Ok,
  NoAcknowledge,  // nobody answered the address (absent, or behind a channel that is not selected)
  DeviceError,    // the device answered the address and then failed the transfer
};

const char *SmbusResultName(SmbusResult Result);

class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  virtual std::string Name() const = 0;
  virtual uint8_t Address() const = 0;
  virtual SmbusResult ReadByte(uint8_t Command, uint8_t &Value) = 0;
  virtual SmbusResult WriteByte(uint8_t Command, uint8_t Value) = 0;
};

}  // namespace emu
