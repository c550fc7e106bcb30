#include "PostCodePort80.h"

namespace emu {

// Post codes are 32-bit; redirected debug text arrives in bytes. 16-bit writes are latched too.
bool PostCodePort80::AcceptsWidth(uint64_t Offset, unsigned Width) const {
  return Offset == 0 && (Width == 1 || Width == 2 || Width == 4);
}

uint32_t PostCodePort80::Read(uint64_t, unsigned) { return mLatch; }

void PostCodePort80::Write(uint64_t, unsigned Width, uint32_t Value) {
  mLatch = Value;
  mWrites.push_back({Width, Value});
  for (const auto &L : mListeners) {
    L(mWrites.back());
  }
}

}  // namespace emu
