// A capability in a PCI function's capability list: its ID and next pointer, and whatever
// registers follow. A plain capability only has the two header bytes (and reads zero after them);
// a kind with behaviour (VPD) overrides the handlers.
#pragma once
#include <cstdint>
#include <optional>

namespace emu {

class PciCapability {
 public:
  PciCapability(uint8_t Id, uint8_t Offset, unsigned Size = 4, std::optional<uint8_t> Next = std::nullopt)
      : mId(Id), mOffset(Offset), mSize(Size), mFixedNext(Next) {}
  virtual ~PciCapability() = default;

  uint8_t Id() const { return mId; }
  uint8_t Offset() const { return mOffset; }
  unsigned Size() const { return mSize; }
  uint8_t Next() const { return mNext; }
  // A next pointer given explicitly (for lists that loop or point anywhere) wins over the chain.
  const std::optional<uint8_t> &FixedNext() const { return mFixedNext; }
  void SetNext(uint8_t Next) { mNext = Next; }

  // Accesses at Offset relative to the capability, within [0, Size()).
  virtual uint32_t Read(uint16_t Offset, unsigned Width);
  virtual void Write(uint16_t Offset, unsigned Width, uint32_t Value) {
    (void)Offset;
    (void)Width;
    (void)Value;
  }

 protected:
  // The two header bytes as one 16-bit value (ID low, next high).
  uint16_t HeaderWord() const { return uint16_t(mId | mNext << 8); }

 private:
  uint8_t mId;
  uint8_t mOffset;
  unsigned mSize;
  std::optional<uint8_t> mFixedNext;
  uint8_t mNext = 0;
};

}  // namespace emu
