//
// Fuzzing the debug format engine: format bytes, argument slots, buffer size and mode bits.
//
// Input layout:
//   byte 0     mode: bit 0 FMT_WIDE_OUTPUT, bit 1 FMT_WIDE_FORMAT, bit 2 FMT_COUNT_ONLY,
//              bit 3 no buffer, bit 4 no format, bit 5 a buffer size above the engine's limit
//   bytes 1-2  buffer size in output characters (little-endian)
//   byte 3     format length in characters (one byte each, two with FMT_WIDE_FORMAT)
//   then       the format characters, then the argument data: integer slot i holds the eight
//              bytes at 8 * i; pointer slot i takes byte i as a selector (0 NULL, k the region
//              offset 8 * (k - 1)), where the region is the argument data followed by zeros
//
// The harness reads the format by the engine's documented grammar to learn how many argument
// slots it takes and which of them are pointers (%a %s %S %g %t). It hands the engine exactly
// that many slots in a heap block of that size, so a slot read too many shows as a heap overflow,
// and every pointer slot points into a zero-padded copy of the argument data (or is NULL), so a
// slot the engine mistook for a pointer shows as a wild read. The buffer is a heap block of
// exactly the size given, so any store past it is reported.
//
// Beyond memory safety it checks what the engine promises about its result: the stored length
// is below the buffer size and followed by a NUL; the count-only length equals what a buffer of
// that many characters plus one receives; and a cut output is a prefix of the whole output.
//
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DebugFormat.h"

namespace {

enum : uint8_t {
  kModeWideOutput = 0x01,
  kModeWideFormat = 0x02,
  kModeCountOnly = 0x04,
  kModeNoBuffer = 0x08,
  kModeNoFormat = 0x10,
  kModeOversize = 0x20,
};

constexpr size_t kHeaderBytes = 4;
constexpr UINTN kLengthLimit = 1000000;  // the engine's limit for buffer sizes and formats
constexpr size_t kRegionPadding = 64;    // zero bytes after the argument data: NULs for any text
constexpr UINTN kWholeLimit = 1 << 17;   // whole outputs up to this length are rendered again

void Expect(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "format engine: %s\n", What);
    std::abort();
  }
}

enum class SlotKind { Integer, Pointer };

// The slots the format takes, in order, by the grammar of the conversions.
std::vector<SlotKind> SlotsOf(const std::vector<UINTN> &Format) {
  std::vector<SlotKind> Slots;
  size_t Index = 0;
  auto At = [&](size_t I) -> UINTN { return I < Format.size() ? Format[I] : 0; };
  for (;;) {
    UINTN Character = At(Index);
    if (Character == 0) break;
    Index++;
    if (Character == '%') {
      for (;;) {
        Character = At(Index);
        if (Character == 0) break;
        Index++;
        if (Character == '.' || Character == '-' || Character == '+' || Character == ' ' || Character == ',' ||
            Character == 'l' || Character == 'L') {
          continue;
        }
        if (Character == '*') {
          Slots.push_back(SlotKind::Integer);
          continue;
        }
        if (Character >= '0' && Character <= '9') {
          while (At(Index) >= '0' && At(Index) <= '9') Index++;
          continue;
        }
        break;
      }
      if (Character == 0) continue;
      switch (Character) {
        case 'a': case 's': case 'S': case 'g': case 't':
          Slots.push_back(SlotKind::Pointer);
          break;
        case 'c': case 'd': case 'u': case 'x': case 'X': case 'p': case 'r':
          Slots.push_back(SlotKind::Integer);
          break;
        default:
          break;
      }
    }
    if (Character == '\n' && At(Index) == '\r') Index++;
    else if (Character == '\r' && At(Index) == '\n') Index++;
  }
  return Slots;
}

// One run of the engine into a heap buffer of exactly Size characters (none when Size is 0 or
// the caller passes no buffer). Returns the result and the stored characters before the NUL.
struct Rendering {
  UINTN Result = 0;
  std::vector<uint8_t> Stored;  // bytes, Increment per character
};

Rendering Render(UINTN Size, bool WithBuffer, UINTN Flags, const CHAR8 *Format, const UINT64 *Slots, bool Refused) {
  const UINTN Increment = (Flags & FMT_WIDE_OUTPUT) != 0 ? 2 : 1;
  // A size above the limit gets a small buffer (which must stay untouched).
  const size_t Bytes = !WithBuffer ? 0 : Size > kLengthLimit ? 16 : Size * Increment;
  auto *Buffer = static_cast<CHAR8 *>(Bytes != 0 ? std::malloc(Bytes) : nullptr);
  if (Buffer != nullptr) std::memset(Buffer, 0xA5, Bytes);
  VA_LIST Args = reinterpret_cast<VA_LIST>(const_cast<UINT64 *>(Slots));
  Rendering R;
  R.Result = DebugFormatMarker(WithBuffer ? Buffer : nullptr, Size, Flags, Format, Args);
  if (Refused || (Flags & FMT_COUNT_ONLY) != 0) {
    // Refused arguments and counting store nothing.
    if (Refused) Expect(R.Result == 0, "refused arguments give 0");
    for (size_t I = 0; I < Bytes; I++) Expect(uint8_t(Buffer[I]) == 0xA5, "nothing stored");
  } else {
    // The stored text ends in a NUL right after the characters the result counts.
    Expect(R.Result < Size, "result below the buffer size");
    const size_t End = R.Result * Increment;
    for (UINTN I = 0; I < Increment; I++) Expect(Buffer[End + I] == 0, "NUL after the result");
    R.Stored.assign(Buffer, Buffer + End);
  }
  std::free(Buffer);
  return R;
}

uint64_t ReadWrapped(const uint8_t *Data, size_t Size, size_t Offset) {
  uint64_t Value = 0;
  for (size_t I = 0; I < 8 && Size != 0; I++) Value |= uint64_t(Data[(Offset + I) % Size]) << (8 * I);
  return Value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) return 0;
  const uint8_t Mode = Data[0];
  UINTN BufferSize = UINTN(Data[1]) | UINTN(Data[2]) << 8;
  if ((Mode & kModeOversize) != 0) BufferSize = kLengthLimit + 1 + BufferSize;
  const bool WideFormat = (Mode & kModeWideFormat) != 0;
  UINTN Flags = 0;
  if ((Mode & kModeWideOutput) != 0) Flags |= FMT_WIDE_OUTPUT;
  if (WideFormat) Flags |= FMT_WIDE_FORMAT;
  if ((Mode & kModeCountOnly) != 0) Flags |= FMT_COUNT_ONLY;

  // The format, NUL-terminated, in its own aligned heap block.
  const size_t CharSize = WideFormat ? 2 : 1;
  size_t FormatChars = Data[3];
  const uint8_t *Cursor = Data + kHeaderBytes;
  size_t Left = Size - kHeaderBytes;
  if (FormatChars * CharSize > Left) FormatChars = Left / CharSize;
  std::vector<UINTN> FormatValues(FormatChars);
  for (size_t I = 0; I < FormatChars; I++) {
    FormatValues[I] = WideFormat ? UINTN(Cursor[2 * I] | Cursor[2 * I + 1] << 8) : Cursor[I];
  }
  auto *Format = static_cast<CHAR8 *>(std::malloc((FormatChars + 1) * CharSize));
  std::memcpy(Format, Cursor, FormatChars * CharSize);
  std::memset(Format + FormatChars * CharSize, 0, CharSize);
  // The engine stops at the first NUL, and so does the grammar.
  for (size_t I = 0; I < FormatValues.size(); I++) {
    if (FormatValues[I] == 0) {
      FormatValues.resize(I);
      break;
    }
  }
  Cursor += FormatChars * CharSize;
  Left -= FormatChars * CharSize;

  // The argument data, copied into a zero-padded region that pointer slots point into.
  const size_t RegionSize = Left + kRegionPadding;
  auto *Region = static_cast<uint8_t *>(std::malloc(RegionSize));
  std::memcpy(Region, Cursor, Left);
  std::memset(Region + Left, 0, kRegionPadding);

  const std::vector<SlotKind> Kinds = SlotsOf(FormatValues);
  auto *Slots = static_cast<UINT64 *>(std::malloc(Kinds.size() * sizeof(UINT64) + 1));
  for (size_t I = 0; I < Kinds.size(); I++) {
    if (Kinds[I] == SlotKind::Integer) {
      Slots[I] = ReadWrapped(Cursor, Left, I * 8);
    } else {
      // Selector 0 is NULL, selector k points k - 1 eight-byte steps into the region (wrapping):
      // eight-byte aligned, with at least the padding after it, room for a GUID, a time and a NUL.
      const uint8_t Selector = Left != 0 ? Cursor[I % Left] : 0;
      const size_t Offset = (size_t(Selector - 1) * 8) % (Left + 8) / 8 * 8;
      Slots[I] = Selector == 0 ? 0 : UINT64(uintptr_t(Region + Offset));
    }
  }

  const CHAR8 *FormatArgument = (Mode & kModeNoFormat) != 0 ? nullptr : Format;
  const bool WithBuffer = (Mode & kModeNoBuffer) == 0;
  const bool CountOnly = (Flags & FMT_COUNT_ONLY) != 0;
  const bool Refused = (BufferSize != 0 && !CountOnly && !WithBuffer) ||
                       (FormatArgument == nullptr && (BufferSize != 0 || CountOnly)) || BufferSize > kLengthLimit ||
                       (BufferSize == 0 && !CountOnly);
  const Rendering First = Render(BufferSize, WithBuffer, Flags, FormatArgument, Slots, Refused);

  // The whole output: counted, then rendered into exactly enough room, of which a cut rendering
  // is a prefix.
  if (!Refused) {
    const UINTN Whole = Render(0, false, (Flags & FMT_MODE_BITS) | FMT_COUNT_ONLY, Format, Slots, false).Result;
    if (CountOnly) Expect(First.Result == Whole, "count-only gives the whole length");
    if (Whole < kWholeLimit) {
      const Rendering Full = Render(Whole + 1, true, Flags & ~UINTN(FMT_COUNT_ONLY), Format, Slots, false);
      Expect(Full.Result == Whole, "a buffer of the counted length plus one takes the whole output");
      if (!CountOnly) {
        Expect(First.Stored.size() <= Full.Stored.size() &&
                   std::equal(First.Stored.begin(), First.Stored.end(), Full.Stored.begin()),
               "a cut output is a prefix of the whole output");
      }
    }
  }

  std::free(Slots);
  std::free(Region);
  std::free(Format);
  return 0;
}
