// Bounded little-endian reads over an image's bytes. Callers check ranges first so that they can
// name the field at fault; the reads check again and yield 0 outside the bytes, so a missed check
// can give a wrong value but never a read outside the buffer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace imagetools {

class ByteView {
 public:
  explicit ByteView(std::span<const uint8_t> Bytes) : mBytes(Bytes) {}

  uint64_t Size() const { return mBytes.size(); }
  // [Offset, Offset + Length) lies inside the bytes; never overflows.
  bool Contains(uint64_t Offset, uint64_t Length) const {
    return Offset <= mBytes.size() && Length <= mBytes.size() - Offset;
  }
  uint8_t U8(uint64_t Offset) const { return Contains(Offset, 1) ? mBytes[Offset] : 0; }
  uint16_t U16(uint64_t Offset) const { return static_cast<uint16_t>(Read(Offset, 2)); }
  uint32_t U32(uint64_t Offset) const { return static_cast<uint32_t>(Read(Offset, 4)); }
  uint64_t U64(uint64_t Offset) const { return Read(Offset, 8); }
  std::span<const uint8_t> Slice(uint64_t Offset, uint64_t Length) const {
    return Contains(Offset, Length) ? mBytes.subspan(Offset, Length) : std::span<const uint8_t>();
  }

 private:
  uint64_t Read(uint64_t Offset, unsigned Width) const {
    if (!Contains(Offset, Width)) {
      return 0;
    }
    uint64_t Value = 0;
    for (unsigned Index = 0; Index < Width; Index++) {
      Value |= static_cast<uint64_t>(mBytes[Offset + Index]) << (8 * Index);
    }
    return Value;
  }

  std::span<const uint8_t> mBytes;
};

inline std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace imagetools
