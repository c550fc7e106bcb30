//
// Fuzzing the debugger port's control buffer: its header as the debugger leaves it, the size of
// the buffer in the early-heap list, and the text of a run of messages.
//
// Input layout:
//   bytes 0-31   the control buffer's first 32 bytes (signature, capacity, fill count, print
//                and buffered-mode bytes, level filter)
//   bytes 32-33  the size of the buffer in the early-heap list, modulo 8192 (little-endian)
//   byte 34      environment: bit 0 DR3 nonzero, bit 1 DR2 holds the port, bit 2 the buffer is in
//                the list, bit 3 DebugOutputEnable is 1, bit 4 the port transport not allowed,
//                bit 5 messages go through the whole print path
//   then         the messages, separated by NUL bytes
//
// The buffer and the messages lie below 4 GiB, where the debugger's 32-bit hand-over can reach
// them, in a mapping whose every other byte is poisoned for AddressSanitizer, so any access
// outside the buffer's declared size or outside a message is reported.
//
// Checks: a buffer that is not taken (no DR3, not in the list, wrong signature, or smaller than
// its header plus the capacity it declares) is never written; a taken buffer changes only in its
// fill count and text area; the fill count never passes the capacity; the text area ends with
// the last bytes collected; every hand-over lies inside the text area or inside a message; and
// each message collected in buffered mode is announced on port 0xFFED exactly once.
//
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DebugPrint.h"
#include "DebugTransports.h"
#include "Fuzz/FuzzFirmware.h"
#include "HeapListInternal.h"

namespace {

enum : uint8_t {
  kDr3 = 0x01,
  kDr2Armed = 0x02,
  kInList = 0x04,
  kOutputEnable = 0x08,
  kPortNotAllowed = 0x10,
  kWholePath = 0x20,
};
constexpr size_t kHeaderBytes = 35;
constexpr size_t kArenaSize = 1 << 20;
constexpr size_t kMaxBufferSize = 8192;

void Expect(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "debugger buffer: %s\n", What);
    std::abort();
  }
}

// A mapping below 4 GiB whose bytes are poisoned unless handed out for the current input.
struct LowArena {
  uint8_t *Base = nullptr;
  size_t Used = 0;
  LowArena() {
    void *P = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (P == MAP_FAILED) std::abort();
    Base = static_cast<uint8_t *>(P);
  }
  void Reset() {
    ASAN_POISON_MEMORY_REGION(Base, kArenaSize);
    Used = 0;
  }
  // Size bytes starting on a 16-byte boundary, followed by poisoned bytes.
  uint8_t *Take(size_t Size) {
    Used = (Used + 16 + 15) / 16 * 16;  // a poisoned gap before each block
    if (Used + Size > kArenaSize) std::abort();
    uint8_t *Block = Base + Used;
    Used += Size;
    ASAN_UNPOISON_MEMORY_REGION(Block, Size);
    return Block;
  }
};

bool Inside(uint64_t Address, uint64_t Count, const uint8_t *Start, size_t Size) {
  const auto From = uint64_t(uintptr_t(Start));
  return Address >= From && Count <= Size && Address - From <= Size - Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static LowArena Arena;
  if (Size < kHeaderBytes) return 0;
  const uint8_t Environment = Data[34];
  const size_t BufferSize = (Data[32] | Data[33] << 8) % kMaxBufferSize;
  Arena.Reset();

  // The control buffer: a heap-list node whose data is BufferSize bytes.
  auto *Node = reinterpret_cast<HEAP_BUFFER_NODE *>(Arena.Take(HEAP_BUFFER_NODE_DATA_OFFSET + BufferSize));
  uint8_t *Buffer = reinterpret_cast<uint8_t *>(Node) + HEAP_BUFFER_NODE_DATA_OFFSET;
  for (size_t I = 0; I < BufferSize; I++) Buffer[I] = I < 32 ? Data[I] : uint8_t(0x5A ^ I);
  HEAP_LIST_LINK Head = {&Node->Link, &Node->Link};
  Node->Link = {&Head, &Head};
  Node->Header = {HEAP_BUFFER_SIGNATURE, DBG_PORT_BUFFER_HANDLE, uint32_t(BufferSize), 0, HEAP_HAND_OFF_IMPORT, 0};
  HEAP_LIST_LINK Empty = {&Empty, &Empty};
  mHeapListHead = (Environment & kInList) != 0 ? &Head : &Empty;
  const std::vector<uint8_t> Before(Buffer, Buffer + BufferSize);

  // The messages, each in its own block of the arena.
  std::vector<std::pair<const CHAR8 *, size_t>> Messages;
  for (size_t At = kHeaderBytes; At <= Size;) {
    size_t End = At;
    while (End < Size && Data[End] != 0) End++;
    auto *Text = reinterpret_cast<CHAR8 *>(Arena.Take(End - At + 1));
    std::memcpy(Text, Data + At, End - At);
    Text[End - At] = 0;
    Messages.emplace_back(Text, End - At);
    At = End + 1;
  }

  emu::FuzzFirmware F;
  F.Registers[HostRegisterDr2] = (Environment & kDr2Armed) != 0 ? DBG_PORT_PORT : 0;
  F.Registers[HostRegisterDr3] = (Environment & kDr3) != 0 ? 0x1000 : 0;
  const DEBUG_PRINT_SETTINGS Shipped = mDebugPrintSettings;
  mDebugPrintSettings.DebugOutputEnable = (Environment & kOutputEnable) != 0 ? 1 : 0;
  mDebugPrintSettings.DbgPortAllowed = (Environment & kPortNotAllowed) != 0 ? 0 : 1;

  for (const auto &[Text, Length] : Messages) {
    if ((Environment & kWholePath) != 0) {
      PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, "%a", Text);
    } else {
      DbgPortWrite(Text, Length);
    }
  }
  mDebugPrintSettings = Shipped;

  // Whether the transport took the buffer, by the documented rules.
  DEBUG_PORT_BUFFER Header = {};
  if (BufferSize != 0) std::memcpy(&Header, Before.data(), std::min(BufferSize, sizeof(Header)));
  const bool Enabled = (Environment & kPortNotAllowed) == 0 && ((Environment & kOutputEnable) != 0 || (Environment & kDr2Armed) != 0);
  const bool Taken = (Environment & kDr3) != 0 && (Environment & kInList) != 0 && BufferSize >= DBG_PORT_BUFFER_TEXT_OFFSET &&
                     Header.Signature == DBG_PORT_BUFFER_SIGNATURE &&
                     BufferSize - DBG_PORT_BUFFER_TEXT_OFFSET >= Header.Capacity;
  // Through the whole print path a message reaches the transport only with the print path on and
  // a level the transport's filter passes.
  const uint64_t Filter = Taken ? Header.LevelFilter : mDebugPrintSettings.DefaultLevelMask;
  const bool Reached = (Environment & kWholePath) == 0 ||
                       ((Environment & kOutputEnable) != 0 && (DEBUG_LEVEL_PLATFORM & Filter) != 0);
  const bool Collecting = Reached && Enabled && Taken && Header.PrintEnabled == 1 && Header.BufferedMode == 1;

  const uint8_t *TextArea = Buffer + DBG_PORT_BUFFER_TEXT_OFFSET;
  const auto *After = reinterpret_cast<const DEBUG_PORT_BUFFER *>(Buffer);
  if (!Collecting) {
    Expect(std::equal(Before.begin(), Before.end(), Buffer), "a buffer that collects nothing is not written");
  } else {
    for (size_t I = 0; I < DBG_PORT_BUFFER_TEXT_OFFSET; I++) {
      if (I == OFFSET_OF(DEBUG_PORT_BUFFER, FillCount) || I == OFFSET_OF(DEBUG_PORT_BUFFER, FillCount) + 1) continue;
      Expect(Buffer[I] == Before[I], "only the fill count changes in the header");
    }
    for (size_t I = DBG_PORT_BUFFER_TEXT_OFFSET + Header.Capacity; I < BufferSize; I++) {
      Expect(Buffer[I] == Before[I], "nothing written past the text area");
    }
    // The text area ends with the last bytes collected, as the messages reached the transport.
    std::string Stream;
    for (const auto &[Text, Length] : Messages) {
      Stream.append(Text, (Environment & kWholePath) != 0 ? std::min<size_t>(Length, DEBUG_MESSAGE_BUFFER_SIZE - 1) : Length);
    }
    const size_t Fill = After->FillCount;
    if (!Stream.empty() && Header.Capacity != 0) {
      Expect(Fill <= Header.Capacity, "the fill count stays within the capacity");
      const size_t Compared = std::min(Fill, Stream.size());
      Expect(std::memcmp(TextArea + Fill - Compared, Stream.data() + Stream.size() - Compared, Compared) == 0,
             "the text area holds the last bytes collected");
    }
  }

  size_t Announcements = 0;
  for (const emu::FuzzFirmware::PortWrite &W : F.PortWrites) {
    if (W.Port == DBG_PORT_BUFFER_STATUS_PORT) Announcements++;
  }
  Expect(Announcements == (Collecting ? Messages.size() : 0), "one announcement per collected message");
  for (const emu::FuzzFirmware::HandOver &H : F.HandOvers) {
    Expect(H.Command == DBG_PORT_PRINT_COMMAND, "hand-over command");
    bool Known = Collecting && Inside(H.Address, H.Count, TextArea, Header.Capacity);
    for (const auto &[Text, Length] : Messages) {
      Known = Known || Inside(H.Address, H.Count, reinterpret_cast<const uint8_t *>(Text), Length);
    }
    // Through the whole print path the text is the dispatcher's own buffer, on the stack.
    Expect(Known || (Environment & kWholePath) != 0, "a hand-over lies inside the text area or a message");
  }

  mHeapListHead = nullptr;
  return 0;
}
