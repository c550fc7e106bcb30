// The board's SMBus segment as the host controller sees it: devices on the main segment, and
// devices behind a channel of a channel switch, reachable only while that switch has the channel
// connected. Every transfer is kept (in order) and traced as an "smbus" fact.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/Smbus/SmbusDevice.h"
#include "Devices/Smbus/SmbusSwitch.h"
#include "Machine/Trace.h"

namespace emu {

// Where a device hangs: behind channel Channel (a one-hot mask) of the switch at Switch.
struct SmbusChannel {
  uint8_t Switch = 0;
  uint8_t Channel = 0;
};

struct SmbusTransaction {
  bool Write = false;
  uint8_t Address = 0;  // 7-bit
  uint8_t Command = 0;
  uint8_t Data = 0;     // written, or read when Result is Ok
  SmbusResult Result = SmbusResult::Ok;
  std::string Device;   // the device that answered, empty if none did
};

class SmbusBus {
 public:
  explicit SmbusBus(Trace &T) : mTrace(T) {}

  // Attaches a device on the main segment, or behind a channel of a switch attached before it.
  // Throws std::invalid_argument when Behind names no attached switch.
  void Attach(std::unique_ptr<SmbusDevice> Device, std::optional<SmbusChannel> Behind = {});

  SmbusResult ReadByte(uint8_t Address, uint8_t Command, uint8_t &Value);
  SmbusResult WriteByte(uint8_t Address, uint8_t Command, uint8_t Value);

  const std::vector<SmbusTransaction> &Transactions() const { return mTransactions; }
  // The attached switch at Address, or nullptr.
  const SmbusSwitch *FindSwitch(uint8_t Address) const;

 private:
  struct Attached {
    std::unique_ptr<SmbusDevice> Device;
    std::optional<SmbusChannel> Behind;
    SmbusSwitch *AsSwitch = nullptr;
  };
  bool Reachable(const Attached &A, int Depth = 0) const;
  SmbusDevice *Answering(uint8_t Address);
  void Record(SmbusTransaction T);

  Trace &mTrace;
  std::vector<Attached> mDevices;
  std::vector<SmbusTransaction> mTransactions;
};

}  // namespace emu
