// The low arena: one fixed mapping below 4 GiB from which everything the firmware hands to module
// code comes (pool, HOB data, firmware tables, handles, module stacks). A 32-bit address that a
// module passes to hardware therefore names real bytes, and the machine may access them directly.
//
// The mapping sits at a fixed base (default 0x10000000, 256 MiB, reserved lazily) below the
// AddressSanitizer low shadow (0x7fff8000), so the same layout works in the sanitizer build. Only
// one arena can hold a given range at a time; a second one over the same range is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class LowMemory {
 public:
  static constexpr uint64_t DefaultBase = 0x10000000;
  static constexpr uint64_t DefaultSize = 256ull << 20;
  // The sanitizer's low shadow begins here; the arena must end at or below it.
  static constexpr uint64_t Limit = 0x7fff8000;

  // Maps [Base, Base + Size). Throws std::runtime_error naming the range when it is taken, lies
  // above Limit, or the kernel refuses it.
  explicit LowMemory(uint64_t Base = DefaultBase, uint64_t Size = DefaultSize);
  ~LowMemory();
  LowMemory(const LowMemory &) = delete;
  LowMemory &operator=(const LowMemory &) = delete;

  uint64_t Base() const { return mBase; }
  uint64_t Size() const { return mSize; }
  bool Contains(const void *Address, uint64_t Length = 1) const;

  // One piece handed out by Carve, kept for the memory map.
  struct Carving {
    uint64_t Address;
    uint64_t Size;
    std::string Purpose;
  };

  // Hands out Size bytes aligned to Align (a power of two), zeroed, never reused until Reset.
  // Throws std::runtime_error naming Purpose when the arena is exhausted.
  void *Carve(uint64_t Size, uint64_t Align, const std::string &Purpose);
  // A fresh 16-byte token for an opaque firmware handle (EFI_HANDLE, EFI_EVENT, registration
  // key): unique within the boot, below 4 GiB, starting with Signature so a dump shows its kind.
  void *NewToken(uint32_t Signature);

  // Returns every byte to zero and forgets every carving: the state of a fresh boot.
  void Reset();

  const std::vector<Carving> &Carvings() const { return mCarvings; }
  uint64_t BytesCarved() const { return mNext - mBase; }

 private:
  uint64_t mBase;
  uint64_t mSize;
  uint64_t mNext;
  std::vector<Carving> mCarvings;
  uint8_t *mTokenBlock = nullptr;  // tokens come 256 at a time from one carving
  unsigned mTokensLeft = 0;
};

// Marks a range as unusable or usable again for AddressSanitizer; no effect in other builds.
void PoisonRange(const void *Address, uint64_t Length);
void UnpoisonRange(const void *Address, uint64_t Length);

}  // namespace emu
