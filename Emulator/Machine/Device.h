// A device model attached to the port or memory space. One small file per device: its registers,
// the access widths it accepts and the side effects of each access.
#pragma once
#include <cstdint>
#include <string>

namespace emu {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string Name() const = 0;
  // Widths in bytes (1, 2, 4) this device accepts at Offset. A refused access is traced as an
  // error and reads as all ones.
  virtual bool AcceptsWidth(uint64_t Offset, unsigned Width) const {
    (void)Offset;
    (void)Width;
    return true;
  }
  virtual uint32_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, unsigned Width, uint32_t Value) = 0;
};

}  // namespace emu
