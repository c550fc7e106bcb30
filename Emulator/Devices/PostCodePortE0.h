// The 16-bit port 0xE0, where a halting module writes its marker 0xDEAD before the post code.
// It keeps every value written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Machine/Device.h"

namespace emu {

class PostCodePortE0 : public Device {
 public:
  static constexpr uint16_t kPort = 0xE0;

  std::string Name() const override { return "post-code-e0"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override { return Offset == 0 && Width == 2; }
  // Reads give back the last value written (0 before any write).
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  const std::vector<uint16_t> &Writes() const { return mWrites; }

 private:
  std::vector<uint16_t> mWrites;
};

}  // namespace emu
