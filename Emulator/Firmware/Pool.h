// A pool allocator over one region of the low arena. The boot-services pool and the SMRAM pool are
// two instances over two regions.
//
// It is built to expose misuse rather than to save memory:
//  - blocks are handed out in address order and never reused within a boot, so a stale pointer
//    never aliases a newer allocation;
//  - a fresh block is filled with FreshFill (pool memory is not zeroed), a freed block with
//    FreedFill, so reads of uninitialised or freed memory show in the data;
//  - each block is followed by a guard of GuardFill bytes, checked when the block is freed;
//  - in the sanitizer build freed blocks and guards are poisoned, so touching them is reported;
//  - every block records its owner (the calling image) and memory type, for leak reports.
// Refused frees (unknown pointer, double free) and damaged guards are traced as errors.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Base.h"
#include "Machine/Trace.h"

namespace emu {

class Pool {
 public:
  static constexpr uint8_t FreshFill = 0xAF;
  static constexpr uint8_t FreedFill = 0xDF;
  static constexpr uint8_t GuardFill = 0xC5;
  static constexpr uint64_t Alignment = 16;
  static constexpr uint64_t GuardSize = 16;

  struct Block {
    uint64_t Address = 0;
    uint64_t Size = 0;  // as requested
    uint32_t Type = 0;  // memory type
    std::string Owner;  // image that allocated it ("PlatformDxe", "host")
    uint64_t Serial = 0;
    bool Freed = false;
    std::string FreedBy;
  };

  // Name appears in trace texts ("pool", "smram pool"); Base/Size is the region it serves.
  Pool(std::string Name, void *Base, uint64_t Size, Trace &T);

  // A block of Size bytes (a zero size still yields a distinct block), or nullptr when the region
  // is exhausted.
  void *Allocate(uint64_t Size, uint32_t Type, const std::string &Owner);
  // EFI_SUCCESS, or EFI_INVALID_PARAMETER (traced) for a pointer that is not the start of a live
  // block of this pool. Who names the caller for the trace.
  EFI_STATUS Free(const void *Buffer, const std::string &Who);

  bool Contains(const void *Address) const;
  // The block (live or freed) whose data contains Address, or nullptr.
  const Block *Find(const void *Address) const;
  std::vector<Block> Live() const;
  // Live allocations grouped by owner and memory type, one line each:
  //   "PlatformDxe EfiBootServicesData: 2 blocks, 1367 bytes"
  std::string OwnershipReport() const;
  // Traces every live block whose guard was overwritten; returns how many there were.
  size_t CheckGuards() const;

  const std::string &Name() const { return mName; }
  uint64_t Base() const { return mBase; }
  uint64_t Size() const { return mSize; }
  uint64_t BytesUsed() const { return mNext - mBase; }

 private:
  bool GuardIntact(const Block &B) const;
  void TraceError(const std::string &Who, uint64_t Address, const std::string &Text) const;

  std::string mName;
  uint64_t mBase;
  uint64_t mSize;
  uint64_t mNext;
  uint64_t mSerial = 0;
  Trace &mTrace;
  std::map<uint64_t, Block> mBlocks;  // by address
};

// "EfiBootServicesData", or the number for a type without a name.
std::string MemoryTypeName(uint32_t Type);
// Whether AllocatePool accepts the type: the standard types a pool may hold, and the OEM and
// OS-loader ranges (0x70000000 and above).
bool PoolTypeValid(uint32_t Type);

}  // namespace emu
