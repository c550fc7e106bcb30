/*
 * Keeps each write to port 0xE0 cut to 16 bits, and reads back the latest one, or 0 before any
 * write.
 */
#include "PostCodePortE0.h"

namespace emu {

uint32_t PostCodePortE0::Read(uint64_t, unsigned) { return mWrites.empty() ? 0 : mWrites.back(); }

void PostCodePortE0::Write(uint64_t, unsigned, uint32_t Value) { mWrites.push_back(static_cast<uint16_t>(Value)); }

}  // namespace emu
