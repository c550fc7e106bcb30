/*
 * Maps one fixed, private anonymous range and hands it out as a bump allocator. Carve advances
 * mNext and records each piece. NewToken takes 16-byte tokens from blocks carved 256 at a time.
 * Reset drops the pages and rewinds to the base. The poison helpers do nothing unless the build
 * uses AddressSanitizer.
 */
#include "Firmware/LowMemory.h"

#include "Firmware/Text.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace emu {

void PoisonRange(const void *Address, uint64_t Length) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(Address, Length);
#else
  (void)Address;
  (void)Length;
#endif
}

void UnpoisonRange(const void *Address, uint64_t Length) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(Address, Length);
#else
  (void)Address;
  (void)Length;
#endif
}

LowMemory::LowMemory(uint64_t Base, uint64_t Size) : mBase(Base), mSize(Size), mNext(Base) {
  const std::string Range = Hex(Base) + ".." + Hex(Base + Size);
  // Base and Size must both be multiples of 4096; for example, a base of 0x10000800 is rejected.
  if (Size == 0 || (Base & 0xFFF) != 0 || (Size & 0xFFF) != 0) {
    throw std::runtime_error("low memory " + Range + ": base and size must be nonzero page multiples");
  }
  if (Base + Size > Limit) {
    throw std::runtime_error("low memory " + Range + " reaches above " + Hex(Limit));
  }
  void *Mapped = mmap(reinterpret_cast<void *>(Base), Size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Mapped == MAP_FAILED) {
    const int Error = errno;
    throw std::runtime_error("low memory " + Range + " cannot be mapped: " + std::strerror(Error) +
                             (Error == EEXIST ? " (another arena or mapping holds it)" : ""));
  }
  // The mapping is released before throwing, so a refused arena leaves nothing behind.
  if (Mapped != reinterpret_cast<void *>(Base)) {
    // A kernel without MAP_FIXED_NOREPLACE treats it as a hint and maps elsewhere.
    munmap(Mapped, Size);
    throw std::runtime_error("low memory " + Range + " is not available at its fixed address");
  }
  // A previous arena over this range may have left sanitizer marks behind.
  UnpoisonRange(Mapped, Size);
}

LowMemory::~LowMemory() {
  UnpoisonRange(reinterpret_cast<void *>(mBase), mSize);
  munmap(reinterpret_cast<void *>(mBase), mSize);
}

bool LowMemory::Contains(const void *Address, uint64_t Length) const {
  const uint64_t A = reinterpret_cast<uint64_t>(Address);
  // Written this way to avoid overflow. Example: with mSize 0x1000 and Length 0x10, the address
  // base+0xFF0 passes and base+0xFF1 fails.
  return A >= mBase && Length <= mSize && A - mBase <= mSize - Length;
}

void *LowMemory::Carve(uint64_t Size, uint64_t Align, const std::string &Purpose) {
  if (Align == 0 || (Align & (Align - 1)) != 0) {
    throw std::runtime_error("low memory carving for " + Purpose + ": alignment " + std::to_string(Align) +
                             " is not a power of two");
  }
  // Rounds up to a power of two. Example: mNext = base+5 with Align 16 gives base+16, when the
  // base is page-aligned.
  const uint64_t Start = (mNext + Align - 1) & ~(Align - 1);
  // Start < mNext catches wraparound during the rounding. The remaining checks compare offsets
  // rather than sums, so a huge Size cannot wrap either.
  if (Start < mNext || Start - mBase > mSize || Size > mSize - (Start - mBase)) {
    throw std::runtime_error("low memory exhausted: " + std::to_string(Size) + " bytes for " + Purpose + " (" +
                             std::to_string(mSize - (mNext - mBase)) + " left)");
  }
  mNext = Start + Size;
  mCarvings.push_back({Start, Size, Purpose});
  return reinterpret_cast<void *>(Start);
}

void *LowMemory::NewToken(uint32_t Signature) {
  if (mTokensLeft == 0) {
    // Each block is a single 4096-byte carving of 256 tokens of 16 bytes each.
    mTokenBlock = static_cast<uint8_t *>(Carve(256 * 16, 16, "handles"));
    mTokensLeft = 256;
  }
  uint8_t *Token = mTokenBlock;
  mTokenBlock += 16;
  mTokensLeft--;
  // The signature fills the first four bytes in host byte order. The other twelve bytes stay as
  // carved, which is zero.
  std::memcpy(Token, &Signature, sizeof(Signature));
  return Token;
}

void LowMemory::Reset() {
  void *Base = reinterpret_cast<void *>(mBase);
  UnpoisonRange(Base, mSize);
  // Private anonymous pages read as zero again once dropped.
  if (madvise(Base, mSize, MADV_DONTNEED) != 0) {
    // If the pages cannot be dropped, only the carved prefix is cleared, since the bytes past
    // mNext were never handed out.
    std::memset(Base, 0, mNext - mBase);
  }
  mNext = mBase;
  mCarvings.clear();
  // Drops the token block, so the next NewToken carves a fresh one from the rewound arena.
  mTokenBlock = nullptr;
  mTokensLeft = 0;
}

}  // namespace emu
