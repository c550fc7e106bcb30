// Recognises the post-code halt in a module's port writes: 0xDEAD to port 0xE0 (16 bits), the
// code to port 0x80 (32 bits), then the marker and the code scrolling across port 0x80 in a cycle
// of six windows. Two whole cycles make a halt.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace probe {

// The six 32-bit windows port 0x80 shows in each cycle for Code.
std::array<uint32_t, 6> HaltWindows(uint32_t Code);

class HaltPattern {
 public:
  static constexpr unsigned kCyclesWanted = 2;
  void Write(uint16_t Port, uint64_t Value, unsigned Width);
  bool Complete() const { return mMatched >= kCyclesWanted * 6; }
  std::optional<uint32_t> Code() const { return mCode; }
  std::string Problem() const { return mProblem; }  // why a started pattern was left, if it was

 private:
  bool mAnnounced = false;
  std::optional<uint32_t> mCode;
  unsigned mMatched = 0;
  std::string mProblem;
};

}  // namespace probe
