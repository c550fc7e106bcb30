/*
 * Hands out blocks from one region by bumping mNext, never reusing an address, and records each in
 * mBlocks keyed by its start address. Allocate fills the data with FreshFill and the slack plus
 * guard with GuardFill. Free checks that guard, fills the data with FreedFill and marks the block
 * freed but keeps its record, so Find and the double-free check still see it. CheckGuards, Live
 * and OwnershipReport walk the same records and look at live blocks only.
 */
#include "Firmware/Pool.h"

#include <cstring>
#include <tuple>

#include "Firmware/LowMemory.h"
#include "Firmware/Text.h"
#include "Uefi/UefiTables.h"

namespace emu {

std::string MemoryTypeName(uint32_t Type) {
  // Indexed by the type value, so the names must keep the type numbering; a type past the end
  // falls back to its hex number.
  static const char *const Names[] = {"EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",
                                      "EfiBootServicesCode",   "EfiBootServicesData",    "EfiRuntimeServicesCode",
                                      "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
                                      "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
                                      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",
                                      "EfiUnacceptedMemoryType"};
  if (Type < sizeof(Names) / sizeof(Names[0])) {
    return Names[Type];
  }
  return "memory type " + Hex(Type);
}

bool PoolTypeValid(uint32_t Type) {
  // Everything from 0x70000000 up is accepted here, before the EfiMaxMemoryType bound below could
  // refuse it.
  if (Type >= 0x70000000u) {
    return true;
  }
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

Pool::Pool(std::string Name, void *Base, uint64_t Size, Trace &T)
    : mName(std::move(Name)),
      mBase(reinterpret_cast<uint64_t>(Base)),
      mSize(Size),
      mNext((mBase + Alignment - 1) & ~(Alignment - 1)),
      mTrace(T) {}

void *Pool::Allocate(uint64_t Size, uint32_t Type, const std::string &Owner) {
  // Rounds up to Alignment: a 5-byte request takes 16 bytes, and with the 16-byte guard mNext
  // moves by 32.
  const uint64_t Rounded = (Size + Alignment - 1) & ~(Alignment - 1);
  // Size > mSize is tested first so that a huge Size, whose rounding wraps to a small number, is
  // refused rather than passing the space check.
  if (Size > mSize || Rounded + GuardSize > mBase + mSize - mNext) {
    return nullptr;
  }
  const uint64_t Address = mNext;
  mNext += Rounded + GuardSize;
  uint8_t *Data = reinterpret_cast<uint8_t *>(Address);
  std::memset(Data, FreshFill, Size);
  // The rounding slack belongs to the guard as well, so a small overrun is caught too.
  std::memset(Data + Size, GuardFill, Rounded - Size + GuardSize);
  PoisonRange(Data + Size, Rounded - Size + GuardSize);
  // Serial counts allocations from 1 in order of allocation.
  mBlocks[Address] = Block{Address, Size, Type, Owner, ++mSerial, false, {}};
  return Data;
}

// Reads the guard bytes past the sanitizer's marks: checking them is the point.
__attribute__((no_sanitize("address"))) bool Pool::GuardIntact(const Block &B) const {
  const uint64_t Rounded = (B.Size + Alignment - 1) & ~(Alignment - 1);
  const volatile uint8_t *Guard = reinterpret_cast<const uint8_t *>(B.Address + B.Size);
  // The slack after Size is checked along with the guard: a 20-byte block rounds to 32, so 32 - 20
  // + 16 = 28 bytes are checked.
  for (uint64_t Index = 0; Index < Rounded - B.Size + GuardSize; Index++) {
    if (Guard[Index] != GuardFill) {
      return false;
    }
  }
  return true;
}

void Pool::TraceError(const std::string &Who, uint64_t Address, const std::string &Text) const {
  mTrace.Add({.Kind = EventKind::Error, .Address = Address, .Who = Who, .What = mName, .Text = Text});
}

EFI_STATUS Pool::Free(const void *Buffer, const std::string &Who) {
  const uint64_t Address = reinterpret_cast<uint64_t>(Buffer);
  auto It = mBlocks.find(Address);
  if (It == mBlocks.end()) {
    // Not a block start: Find tells whether it points into a block and Contains whether it is in
    // the region at all, to name the kind of bad pointer.
    const Block *Inside = Find(Buffer);
    std::string Text = "free of unknown pointer " + Hex(Address);
    if (Inside != nullptr) {
      Text += " (inside the block at " + Hex(Inside->Address) + " allocated by " + Inside->Owner + ")";
    } else if (!Contains(Buffer)) {
      Text += " (outside the " + mName + ")";
    }
    TraceError(Who, Address, Text);
    return EFI_INVALID_PARAMETER;
  }
  Block &B = It->second;
  // Freed records stay in mBlocks, so a second free finds the block and can name who freed it
  // first.
  if (B.Freed) {
    TraceError(Who, Address, "double free of " + Hex(Address) + " (" + std::to_string(B.Size) + " bytes allocated by " +
                                 B.Owner + ", first freed by " + B.FreedBy + ")");
    return EFI_INVALID_PARAMETER;
  }
  // A damaged guard is traced, but the free still goes ahead and succeeds.
  if (!GuardIntact(B)) {
    TraceError(Who, Address, "overrun past the end of the " + std::to_string(B.Size) + "-byte block at " +
                                 Hex(Address) + " allocated by " + B.Owner);
  }
  B.Freed = true;
  B.FreedBy = Who;
  // Only the requested bytes get FreedFill; the guard keeps its GuardFill.
  std::memset(reinterpret_cast<void *>(Address), FreedFill, B.Size);
  PoisonRange(reinterpret_cast<void *>(Address), B.Size);
  return EFI_SUCCESS;
}

bool Pool::Contains(const void *Address) const {
  const uint64_t A = reinterpret_cast<uint64_t>(Address);
  // Subtracting before comparing with mSize keeps mBase + mSize from overflowing at the top of the
  // address space.
  return A >= mBase && A - mBase < mSize;
}

const Pool::Block *Pool::Find(const void *Address) const {
  const uint64_t A = reinterpret_cast<uint64_t>(Address);
  // upper_bound gives the first block starting above A, so the one before it is the last that
  // starts at or below A.
  auto It = mBlocks.upper_bound(A);
  if (It == mBlocks.begin()) {
    return nullptr;
  }
  --It;
  const Block &B = It->second;
  // A zero-size block still claims its first byte, so a pointer to it is found; freed blocks are
  // found too.
  return A - B.Address < (B.Size == 0 ? 1 : B.Size) ? &B : nullptr;
}

std::vector<Pool::Block> Pool::Live() const {
  std::vector<Block> Out;
  for (const auto &[Address, B] : mBlocks) {
    if (!B.Freed) {
      Out.push_back(B);
    }
  }
  return Out;
}

std::string Pool::OwnershipReport() const {
  // Keyed by owner and type, so the report lines come out sorted by owner name, then by type
  // number.
  std::map<std::tuple<std::string, uint32_t>, std::pair<uint64_t, uint64_t>> Groups;
  for (const auto &[Address, B] : mBlocks) {
    if (!B.Freed) {
      auto &G = Groups[{B.Owner, B.Type}];
      G.first++;
      G.second += B.Size;
    }
  }
  std::string Out;
  for (const auto &[Key, G] : Groups) {
    Out += std::get<0>(Key) + " " + MemoryTypeName(std::get<1>(Key)) + ": " + std::to_string(G.first) +
           (G.first == 1 ? " block, " : " blocks, ") + std::to_string(G.second) + " bytes\n";
  }
  return Out;
}

// Unlike Free, the error is traced under the block's owner, and nothing is changed.
size_t Pool::CheckGuards() const {
  size_t Damaged = 0;
  for (const auto &[Address, B] : mBlocks) {
    if (!B.Freed && !GuardIntact(B)) {
      TraceError(B.Owner, Address, "overrun past the end of the " + std::to_string(B.Size) + "-byte block at " +
                                       Hex(Address) + " allocated by " + B.Owner);
      Damaged++;
    }
  }
  return Damaged;
}

}  // namespace emu
