#include <gtest/gtest.h>

#include <memory>

#include "LowLevel.h"

namespace {

// Each string is a heap block of exactly Characters non-NUL characters, followed by a NUL only
// if Terminated, so that reading past the limit is caught by the sanitizer build.
struct Row {
  size_t Characters;
  bool Terminated;
  UINTN Expected;
};

const Row kRows[] = {
    {0, true, 0},
    {3, true, 3},
    {1000000, true, 1000000},
    {1000001, true, 1000001},
    {1000001, false, 1000001},
};

template <class Char>
UINTN Measure(const Row &R, UINTN (*Length)(const Char *)) {
  auto Text = std::make_unique<Char[]>(R.Characters + (R.Terminated ? 1 : 0));
  for (size_t Index = 0; Index < R.Characters; Index++) {
    Text[Index] = static_cast<Char>('a' + Index % 26);
  }
  if (R.Terminated) {
    Text[R.Characters] = 0;
  }
  return Length(Text.get());
}

TEST(StringLength, CountsUpToTheLimitAndReportsLongerStringsAsLimitPlusOne) {
  for (const Row &R : kRows) {
    SCOPED_TRACE(std::to_string(R.Characters) + (R.Terminated ? " terminated" : " unterminated"));
    EXPECT_EQ(Measure<CHAR8>(R, AsciiLengthBounded), R.Expected);
    EXPECT_EQ(Measure<CHAR16>(R, WideLengthBounded), R.Expected);
  }
  EXPECT_EQ(AsciiLengthBounded(NULL), 0u);
  EXPECT_EQ(WideLengthBounded(NULL), 0u);
}

}  // namespace
