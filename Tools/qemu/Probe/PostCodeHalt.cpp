/*
 * Tracks one module's port writes to recognise the halt that the header describes. HaltWindows
 * builds the six expected windows by rotating a 64-bit pattern that carries 0xDEAD and the code,
 * and Write checks each 32-bit write to port 0x80 against the next one.
 */
#include "PostCodeHalt.h"

#include <cstdio>

namespace probe {

std::array<uint32_t, 6> HaltWindows(uint32_t Code) {
  // The marker sits in bits 48..63 and the code just below it. For code 0x1234, the six rotations
  // by 8 give 0x340000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0000, 0xAD000012, 0x00001234.
  uint64_t P = (0xFFFFDEAD00000000ull | Code) << 16;
  std::array<uint32_t, 6> Windows{};
  for (uint32_t &W : Windows) {
    P = P << 8 | P >> 56;
    W = static_cast<uint32_t>(P);
  }
  return Windows;
}

void HaltPattern::Write(uint16_t Port, uint64_t Value, unsigned Width) {
  char Text[96];
  // The announcement clears all earlier state, including any recorded problem, so a new halt
  // starts afresh.
  if (Port == 0xE0 && Width == 2 && (Value & 0xFFFF) == 0xDEAD) {
    *this = HaltPattern();
    mAnnounced = true;
    return;
  }
  if (Port != 0x80 || !mAnnounced) return;
  uint32_t V = static_cast<uint32_t>(Value);
  if (Width != 4) {
    std::snprintf(Text, sizeof Text, "a %u-byte write of 0x%x to port 0x80 in the halt", Width, V);
    mProblem = Text;
    mAnnounced = false;
    return;
  }
  if (!mCode) {
    mCode = V;
    return;
  }
  // mMatched % 6 walks the cycle; after 12 matches, Complete holds.
  uint32_t Expected = HaltWindows(*mCode)[mMatched % 6];
  if (V != Expected) {
    std::snprintf(Text, sizeof Text, "port 0x80 showed 0x%08x where the halt with 0x%x shows 0x%08x", V, *mCode,
                  Expected);
    mProblem = Text;
    mAnnounced = false;
    mMatched = 0;
    return;
  }
  mMatched++;
}

}  // namespace probe
