/*
 * Tests the memory routines in two ways. First, the loops of MemRoutinesCore.h run with a
 * recording access policy, and their exact store sequences are compared with expected strings.
 * Second, the module's MemFill, MemZero and MemCopyOverlapSafe are compared byte for byte with
 * memset and memmove. That comparison covers every start within a word, lengths 0 to 40 and
 * overlaps of up to 12 bytes either way, with guard bytes around the target.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "LowLevel.h"
#include "MemRoutinesCore.h"

namespace {

// The routines' loops run with an access policy that performs each access and writes the stores
// down as "<width>@<offset from the destination>", so a row shows the exact store pattern.
std::string gStores;
// The destination address of the current row; Note prints offsets relative to it, so it must be
// set before the routine runs.
UINTN gBase;

struct RecordingAccess {
  // Entries are joined by single spaces with none in front, so a routine that stores nothing
  // leaves the empty string.
  static void Note(unsigned Width, UINTN Address) {
    gStores += (gStores.empty() ? "" : " ") + std::to_string(Width) + "@" + std::to_string(Address - gBase);
  }
  // Loads are not recorded; only stores appear in the pattern.
  static UINT8 Load8(UINTN A) { return *(UINT8 *)A; }
  static UINT64 Load64(UINTN A) {
    UINT64 V;
    std::memcpy(&V, (void *)A, 8);
    return V;
  }
  static VOID Store8(UINTN A, UINT8 V) {
    Note(1, A);
    *(UINT8 *)A = V;
  }
  static VOID Store32(UINTN A, UINT32 V) {
    Note(4, A);
    std::memcpy((void *)A, &V, 4);
  }
  static VOID Store64(UINTN A, UINT64 V) {
    Note(8, A);
    std::memcpy((void *)A, &V, 8);
  }
};

enum class Routine { Fill, Zero, Copy };

struct PatternRow {
  const char *What;
  Routine Op;
  unsigned Offset;  // of the destination from an 8-byte boundary
  // A positive Shift puts the destination above the source, and a negative one puts it below.
  int Shift;        // Copy: source = destination - Shift
  UINTN Length;
  const char *Stores;
};

// Traced example for the first row: the destination is 1 past a word boundary, so bytes go at 0, 1
// and 2 until the address is 4-aligned. That leaves 6 bytes: one word at 3, then 6 % 4 = 2 bytes
// at 7 and 8. For "copy up into the source", the destination lies inside the source, so the copy
// runs backward byte by byte. With a shift of 3 and length 3, the source's last byte lies below
// the destination, so the copy runs forward again.
const PatternRow kPatterns[] = {
    {"fill 1 past a word boundary", Routine::Fill, 1, 0, 9, "1@0 1@1 1@2 4@3 1@7 1@8"},
    {"fill aligned", Routine::Fill, 4, 0, 8, "4@0 4@4"},
    {"fill exactly 4 aligned bytes", Routine::Fill, 4, 0, 4, "4@0"},
    {"fill 4 bytes 1 past a boundary", Routine::Fill, 1, 0, 4, "1@0 1@1 1@2 1@3"},
    {"fill 2 past a boundary", Routine::Fill, 2, 0, 7, "1@0 1@1 4@2 1@6"},
    {"fill below 4 bytes", Routine::Fill, 0, 0, 3, "1@0 1@1 1@2"},
    {"fill nothing", Routine::Fill, 1, 0, 0, ""},
    {"zero ignores alignment", Routine::Zero, 1, 0, 19, "8@0 8@8 1@16 1@17 1@18"},
    {"copy down onto an overlap", Routine::Copy, 0, -1, 11, "8@0 1@8 1@9 1@10"},
    {"copy onto itself", Routine::Copy, 0, 0, 9, "8@0 1@8"},
    {"copy up into the source", Routine::Copy, 0, 1, 4, "1@3 1@2 1@1 1@0"},
    {"copy up onto the source's last byte", Routine::Copy, 0, 2, 3, "1@2 1@1 1@0"},
    {"copy up just past the source", Routine::Copy, 0, 3, 3, "1@0 1@1 1@2"},
    {"copy nothing", Routine::Copy, 0, 1, 0, ""},
};

TEST(MemRoutines, StorePatterns) {
  for (const PatternRow &R : kPatterns) {
    SCOPED_TRACE(R.What);
    // The arena is 8-aligned and the destination starts 16 bytes in, so Offset alone sets the
    // alignment and a negative shift still points inside the array.
    alignas(8) UINT8 Arena[64] = {};
    UINT8 *Destination = Arena + 16 + R.Offset;
    gBase = (UINTN)Destination;
    gStores.clear();
    switch (R.Op) {
      case Routine::Fill: FillWith<RecordingAccess>(Destination, R.Length, 0x5A); break;
      case Routine::Zero: ZeroWith<RecordingAccess>(Destination, R.Length); break;
      case Routine::Copy: CopyOverlapSafeWith<RecordingAccess>(Destination, Destination - R.Shift, R.Length); break;
    }
    EXPECT_EQ(gStores, R.Stores);
  }
}

// The module's routines against the C library's, for every start within a word, lengths across
// several units and every overlap distance, with guard bytes around the destination.
TEST(MemRoutines, FillAndZeroTouchExactlyTheirBytes) {
  for (unsigned Offset = 0; Offset < 8; Offset++) {
    for (UINTN Length = 0; Length <= 40; Length++) {
      SCOPED_TRACE("offset " + std::to_string(Offset) + " length " + std::to_string(Length));
      alignas(8) UINT8 Actual[64], Expected[64];
      // The guards use 0xA5. The farthest end is 8 + 7 + 40 = 55, below 64, so both guard areas
      // survive every combination and any stray store shows in the comparison.
      std::memset(Actual, 0xA5, sizeof Actual);
      std::memset(Expected, 0xA5, sizeof Expected);
      EXPECT_EQ(MemFill(Actual + 8 + Offset, Length, 0x3C), Actual + 8 + Offset);
      std::memset(Expected + 8 + Offset, 0x3C, Length);
      EXPECT_EQ(std::memcmp(Actual, Expected, sizeof Actual), 0);

      std::memset(Actual, 0xA5, sizeof Actual);
      std::memset(Expected, 0xA5, sizeof Expected);
      EXPECT_EQ(MemZero(Actual + 8 + Offset, Length), Actual + 8 + Offset);
      std::memset(Expected + 8 + Offset, 0, Length);
      EXPECT_EQ(std::memcmp(Actual, Expected, sizeof Actual), 0);
    }
  }
}

TEST(MemRoutines, CopyIsCorrectForEveryOverlap) {
  for (unsigned Offset = 0; Offset < 8; Offset++) {
    for (int Shift = -12; Shift <= 12; Shift++) {
      for (UINTN Length = 0; Length <= 40; Length++) {
        SCOPED_TRACE("offset " + std::to_string(Offset) + " shift " + std::to_string(Shift) + " length " +
                     std::to_string(Length));
        alignas(8) UINT8 Actual[96], Expected[96];
        for (unsigned Index = 0; Index < sizeof Actual; Index++) {
          // A varied byte pattern, so a misplaced or stale byte changes the comparison. Source and
          // destination span 12 to 83, inside the 96-byte arrays.
          Actual[Index] = Expected[Index] = (UINT8)(Index * 7 + 1);
        }
        UINT8 *Source = Actual + 24 + Offset;
        EXPECT_EQ(MemCopyOverlapSafe(Source + Shift, Source, Length), Source + Shift);
        std::memmove(Expected + 24 + Offset + Shift, Expected + 24 + Offset, Length);
        // ASSERT stops at the first mismatch instead of reporting each of the remaining
        // combinations.
        ASSERT_EQ(std::memcmp(Actual, Expected, sizeof Actual), 0);
      }
    }
  }
}

}  // namespace
