//
// The debug format engine, called the way firmware calls it: through the EFIAPI variadic
// DebugFormat, so every argument travels in an 8-byte slot. Every rendering lands in a buffer
// followed by guard bytes, and each check also proves that nothing was stored past the NUL.
//
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DebugFormat.h"
#include "Uefi/UefiTables.h"

namespace {

constexpr size_t kGuardBytes = 16;
constexpr CHAR8 kFill = (CHAR8)0xA5;

UINT64 Slot(const void *Pointer) { return (UINT64)(uintptr_t)Pointer; }

// Renders into Size characters (8-bit output) and checks that the engine stored exactly its
// result's characters and a NUL, and left every other byte alone.
template <typename... Args>
std::string Render(UINTN Size, const CHAR8 *Format, Args... Arguments) {
  std::vector<CHAR8> Buffer(Size + kGuardBytes, kFill);
  UINTN Length = DebugFormat(Buffer.data(), Size, 0, Format, Arguments...);
  EXPECT_LT(Length, Size);
  if (Length >= Size) {
    return {};
  }
  EXPECT_EQ(Buffer[Length], '\0');
  for (size_t Index = Length + 1; Index < Buffer.size(); Index++) {
    EXPECT_EQ(Buffer[Index], kFill) << "byte " << Index << " was written";
  }
  return std::string(Buffer.data(), Length);
}

// One conversion with up to two argument slots (the engine ignores slots it does not need).
struct FormatCase {
  const CHAR8 *Format;
  UINT64 First;
  UINT64 Second;
  const CHAR8 *Expected;
};

void ExpectRenders(const std::vector<FormatCase> &Cases) {
  for (const FormatCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "format \"" << Case.Format << "\" with 0x" << std::hex << Case.First);
    EXPECT_EQ(Render(512, Case.Format, Case.First, Case.Second), Case.Expected);
  }
}

constexpr UINT64 Negative(INT64 Value) { return (UINT64)Value; }

TEST(DebugFormat, NumbersFollowTheirFlagsWidthAndPrecision) {
  ExpectRenders({
      // Hexadecimal is uppercase either way; %X and a leading 0 pad with zeros, a width alone with spaces.
      {"%x", 255, 0, "FF"},
      {"%X", 255, 0, "FF"},
      {"%8X", 255, 0, "000000FF"},
      {"%8x", 255, 0, "      FF"},
      {"%08x", 255, 0, "000000FF"},
      {"%-8X|", 255, 0, "FF      |"},
      {"%+x", 255, 0, "+FF"},
      {"%,x", 0x123456, 0, "123456"},
      // Without l an argument is 32 bits: the slot's upper half is not part of it.
      {"%x", Negative(-1), 0, "FFFFFFFF"},
      {"%x", 0x1234567800000ABCULL, 0, "ABC"},
      {"%lx", Negative(-1), 0, "FFFFFFFFFFFFFFFF"},
      {"%d", 0xFFFFFFFFULL, 0, "-1"},
      {"%d", 0x100000005ULL, 0, "5"},
      // Flags belong to one conversion only.
      {"%-3lx|%x", Negative(-1), 0x1000000ABULL, "FFFFFFFFFFFFFFFF|AB"},
      // Sign, blank and unsigned.
      {"%05d", Negative(-42), 0, "-0042"},
      {"%6d", Negative(-42), 0, "   -42"},
      {"%-6d|", Negative(-42), 0, "-42   |"},
      {"%+d", 5, 0, "+5"},
      {"% d", 5, 0, " 5"},
      {"%+u", 5, 0, "5"},
      {"%u", Negative(-1), 0, "4294967295"},
      {"%ld", Negative(-1), 0, "-1"},
      {"%Ld", Negative(INT64_MIN), 0, "-9223372036854775808"},
      {"%lu", UINT64_MAX, 0, "18446744073709551615"},
      // Digit pairs from the right until what is left falls below 100: exactly 100 is one more pair.
      {"%d", 10000, 0, "10000"},
      {"%u", 1000100, 0, "1000100"},
      // Thousands separators, which also turn zero padding off.
      {"%,d", 1351, 0, "1,351"},
      {"%,d", Negative(-1351), 0, "-1,351"},
      {"%,d", 123, 0, "123"},
      {"%,ld", 1234567890123ULL, 0, "1,234,567,890,123"},
      {"%,08d", 1351, 0, "   1,351"},
      // Precision is a minimum digit count; zero with precision 0 prints nothing.
      {"%d", 0, 0, "0"},
      {"%.0d", 0, 0, ""},
      {"%.3d", 5, 0, "005"},
      {"%+.3d", 5, 0, "+005"},
      {"%5.3d", 5, 0, "  005"},
      {"%08.3d", 5, 0, "     005"},
      // Width and precision from the argument list.
      {"%*d", 5, 42, "   42"},
      {"%.*d", 4, 42, "0042"},
      {"%-*d|", 4, 7, "7   |"},
      // %p: 64-bit hexadecimal, zero padded only up to a given width, never signed.
      {"%p", 0x1000, 0, "1000"},
      {"%16p", 0x1000, 0, "0000000000001000"},
      {"%+ p", 0x1000, 0, "1000"},
      {"%p", 0xFFFFFFFF00000000ULL, 0, "FFFFFFFF00000000"},
  });
}

TEST(DebugFormat, IntegersPassedAsCIntegersTakeOneSlotEach) {
  EXPECT_EQ(Render(512, "%d %x %c %a", -42, 255U, 'Z', "end"), "-42 FF Z end");
}

TEST(DebugFormat, TextsFollowPrecisionWidthAndNullPointers) {
  static const CHAR8 Abc[] = "abc";
  static const CHAR8 Empty[] = "";
  static const CHAR16 Wide[] = u"wide";
  static const CHAR16 HighBytes[] = u"\u0141x";  // 8-bit output keeps the low byte (0x41)
  ExpectRenders({
      {"%a", Slot(Abc), 0, "abc"},
      {"%.2a", Slot(Abc), 0, "ab"},
      {"%.5a", Slot(Abc), 0, "  abc"},
      {"%-5a|", Slot(Abc), 0, "abc  |"},
      {"%5a", Slot(Abc), 0, "  abc"},
      {"%.*a", 2, Slot(Abc), "ab"},
      {"[%a]", Slot(Empty), 0, "[]"},
      {"%s", Slot(Wide), 0, "wide"},
      {"%S", Slot(Wide), 0, "wide"},
      {"%.2s", Slot(Wide), 0, "wi"},
      {"%s", Slot(HighBytes), 0, "Ax"},
      {"%a", 0, 0, "<null string>"},
      {"%s", 0, 0, "<null string>"},
      {"%g", 0, 0, "<null guid>"},
      {"%t", 0, 0, "<null time>"},
      // %c keeps the default precision of 1, so a zero character shows as a space.
      {"%c", 0x41, 0, "A"},
      {"%c", 0, 0, " "},
      {"%c", 0xFFFF0041, 0, "A"},
      {"%3c", 'A', 0, "  A"},
      // Percent signs and unknown conversions print themselves; a conversion cut off by the
      // format's end prints nothing, not even its width.
      {"%%", 0, 0, "%"},
      {"%-3%|", 0, 0, "%  |"},
      {"%q", 0, 0, "q"},
      {"100%", 0, 0, "100"},
      {"x%5", 0, 0, "x"},
  });
}

TEST(DebugFormat, GuidAndTimeRenderInFixedLayouts) {
  static const EFI_GUID Guid = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
  EFI_TIME Time = {};
  Time.Year = 2020;
  Time.Month = 1;
  Time.Day = 2;
  Time.Hour = 13;
  Time.Minute = 5;
  Time.Second = 59;
  // Fields beyond their usual digits are printed whole.
  EFI_TIME Wide = {};
  Wide.Year = 65535;
  Wide.Month = 255;
  Wide.Day = 100;
  Wide.Hour = 7;
  Wide.Minute = 200;
  ExpectRenders({
      {"%g", Slot(&Guid), 0, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"},
      {"[%38g]", Slot(&Guid), 0, "[  7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B]"},
      {"%t", Slot(&Time), 0, "01/02/2020  13:05"},
      {"%t", Slot(&Wide), 0, "255/100/65535  07:200"},
  });
}

TEST(DebugFormat, StatusesShowTheirNameOrLow32BitsInHex) {
  ExpectRenders({
      {"%r", EFI_SUCCESS, 0, "Success"},
      {"%r", EFI_WARN_STALE_DATA, 0, "Warning Stale Data"},
      {"%r", EFI_LOAD_ERROR, 0, "Load Error"},
      {"%r", EFI_NOT_FOUND, 0, "Not Found"},
      {"%r", ENCODE_ERROR(29), 0, "Reserved (29)"},
      {"%r", EFI_COMPROMISED_DATA, 0, "Compromised Data"},
      {"%-9r|", EFI_SUCCESS, 0, "Success  |"},
      {"%r", 6, 0, "00000006"},
      {"%r", ENCODE_ERROR(0), 0, "00000000"},
      {"%r", ENCODE_ERROR(34), 0, "00000022"},
      {"%r", ENCODE_ERROR(0x100000000EULL), 0, "0000000E"},
      {"%r", 0x100000001ULL, 0, "00000001"},
  });
}

TEST(DebugFormat, EveryLineEndBecomesCrLf) {
  ExpectRenders({
      {"a\nb", 0, 0, "a\r\nb"},
      {"a\r\nb", 0, 0, "a\r\nb"},
      {"a\n\rb", 0, 0, "a\r\nb"},
      {"a\rb", 0, 0, "a\rb"},
      {"a\n\n", 0, 0, "a\r\n\r\n"},
      {"a\n\r\n", 0, 0, "a\r\n\r\n"},
      {"a\r\r\n", 0, 0, "a\r\r\n"},
      {"%\n%\r", 0, 0, "\r\n\r"},
      {"%\n\rb%\r\nc", 0, 0, "\r\nb\r\nc"},
  });
}

TEST(DebugFormat, OutputIsCutAtTheBufferEndAndAlwaysTerminated) {
  static const CHAR8 Abc[] = "abc";
  struct Case {
    UINTN Size;
    const CHAR8 *Format;
    UINT64 Argument;
    std::string Expected;
  };
  const Case Cases[] = {
      {1, "abc", 0, ""},
      {4, "abc", 0, "abc"},
      {3, "abc", 0, "ab"},
      {5, "%8X", 255, "0000"},
      {3, "a\n", 0, "a\r"},
      {3, "%a", Slot(Abc), "ab"},
      {4, "%,d", 1351, "1,3"},
      // The dispatcher's 512-character buffer: 511 characters fit, the 512th is lost.
      {512, "%511a", Slot(Abc), std::string(508, ' ') + "abc"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "size " << C.Size << ", format \"" << C.Format << "\"");
    EXPECT_EQ(Render(C.Size, C.Format, C.Argument), C.Expected);
  }
  EXPECT_EQ(Render(512, "%512a", Slot(Abc)), std::string(509, ' ').append("ab"));
}

// Plain text goes out in runs, eight characters at a time once a run is long: a run must still
// stop exactly at the buffer's end and at every conversion or line end, wherever it falls.
TEST(DebugFormat, LongPlainRunsStopAtTheBufferEndAndAtEachConversionOrLineEnd) {
  const std::string Text = "0123456789abcdef\tghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (UINTN Size = 1; Size <= Text.size() + 2; Size++) {
    SCOPED_TRACE(testing::Message() << "size " << Size);
    EXPECT_EQ(Render(Size, Text.c_str()), Text.substr(0, Size - 1));
  }
  struct Break {
    const char *Inserted;
    const char *Rendered;
  };
  for (const Break &B : {Break{"%d", "7"}, Break{"\n", "\r\n"}, Break{"\r", "\r"}}) {
    for (size_t At = 0; At <= 40; At++) {
      SCOPED_TRACE(testing::Message() << "\"" << B.Inserted << "\" at " << At);
      std::string Format(40, 'x');
      Format.insert(At, B.Inserted);
      EXPECT_EQ(Render(512, Format.c_str(), 7), std::string(At, 'x') + B.Rendered + std::string(40 - At, 'x'));
    }
  }
}

TEST(DebugFormat, BufferSizeZeroStoresNothing) {
  std::vector<CHAR8> Buffer(kGuardBytes, kFill);
  EXPECT_EQ(DebugFormat(Buffer.data(), 0, 0, "abc"), 0U);
  EXPECT_EQ(Buffer, std::vector<CHAR8>(kGuardBytes, kFill));
}

TEST(DebugFormat, CountOnlyReportsTheWholeLengthAndStoresNothing) {
  static const CHAR8 Abc[] = "abc";
  std::vector<CHAR8> Buffer(kGuardBytes, kFill);
  EXPECT_EQ(DebugFormat(NULL, 0, FMT_COUNT_ONLY, "%a-%5d\n", Abc, 42), 11U);
  EXPECT_EQ(DebugFormat(Buffer.data(), 4, FMT_COUNT_ONLY, "%a-%5d\n", Abc, 42), 11U);
  EXPECT_EQ(DebugFormat(NULL, 3, FMT_COUNT_ONLY | FMT_WIDE_OUTPUT, "%a-%5d\n", Abc, 42), 11U);
  EXPECT_EQ(DebugFormat(NULL, 0, FMT_COUNT_ONLY, ""), 0U);
  // A length beyond UINTN stays at the ceiling rather than wrapping round to a small count.
  EXPECT_EQ(DebugFormat(NULL, 0, FMT_COUNT_ONLY, "%*a%*a", ~(UINT64)0, Abc, (UINT64)5, Abc), ~(UINTN)0);
  EXPECT_EQ(Buffer, std::vector<CHAR8>(kGuardBytes, kFill));
}

TEST(DebugFormat, WideOutputStoresSixteenBitCharacters) {
  static const CHAR8 Ab[] = "ab";
  static const CHAR16 Cd[] = u"cd";
  struct Case {
    UINTN Size;
    const CHAR16 *Expected;
  };
  // Each character is stored low byte first, the NUL is 16 bits, and the cut stays on a
  // character boundary.
  for (const Case &C : {Case{32, u"ab|cd|\u263A|-5\r\n"}, Case{5, u"ab|c"}, Case{1, u""}}) {
    SCOPED_TRACE(testing::Message() << "size " << C.Size);
    std::vector<CHAR8> Buffer(C.Size * 2 + kGuardBytes, kFill);
    UINTN Length = DebugFormat(Buffer.data(), C.Size, FMT_WIDE_OUTPUT, "%a|%s|%c|%d\n", Ab, Cd, 0x263A, -5);
    std::u16string Expected(C.Expected);
    ASSERT_EQ(Length, Expected.size());
    std::vector<CHAR8> Stored(Buffer.begin(), Buffer.begin() + (Length + 1) * 2);
    std::vector<CHAR8> Wanted;
    for (CHAR16 Character : Expected + u'\0') {
      Wanted.push_back((CHAR8)(Character & 0xFF));
      Wanted.push_back((CHAR8)(Character >> 8));
    }
    EXPECT_EQ(Stored, Wanted);
    for (size_t Index = (Length + 1) * 2; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], kFill) << "byte " << Index << " was written";
    }
  }
}

TEST(DebugFormat, WideFormatReadsSixteenBitFormatCharacters) {
  static const CHAR8 Name[] = "x";
  static const CHAR16 Format[] = u"%a=%,d\n\u0142!";
  CHAR8 Buffer[32];
  UINTN Length = DebugFormat(Buffer, sizeof(Buffer), FMT_WIDE_FORMAT, (const CHAR8 *)Format, Name, 1351);
  EXPECT_EQ(std::string(Buffer, Length), "x=1,351\r\nB!");

  CHAR16 Wide[32];
  Length = DebugFormat((CHAR8 *)Wide, 32, FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT, (const CHAR8 *)Format, Name, 1351);
  EXPECT_EQ(std::u16string(Wide, Length), u"x=1,351\r\n\u0142!");
  EXPECT_EQ(Wide[Length], 0);
}

TEST(DebugFormat, RefusedArgumentsReturnZeroAndStoreNothing) {
  std::vector<CHAR8> Buffer(FORMAT_LENGTH_LIMIT + 1 + kGuardBytes, kFill);
  std::string LongFormat(FORMAT_LENGTH_LIMIT + 1, 'x');
  std::u16string LongWideFormat(FORMAT_LENGTH_LIMIT + 1, u'x');
  struct Case {
    const char *What;
    CHAR8 *Buffer;
    UINTN BufferSize;
    UINTN Flags;
    const CHAR8 *Format;
  };
  const Case Cases[] = {
      {"no buffer", NULL, 8, 0, "abc"},
      {"no format", Buffer.data(), 8, 0, NULL},
      {"no format when counting", NULL, 0, FMT_COUNT_ONLY, NULL},
      {"buffer size over the limit", Buffer.data(), FORMAT_LENGTH_LIMIT + 1, 0, "abc"},
      {"format over the limit", Buffer.data(), 8, 0, LongFormat.c_str()},
      {"counting a format over the limit", NULL, 0, FMT_COUNT_ONLY, LongFormat.c_str()},
      {"wide format over the limit", Buffer.data(), 8, FMT_WIDE_FORMAT, (const CHAR8 *)LongWideFormat.c_str()},
      {"buffer size zero", Buffer.data(), 0, 0, "abc"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(DebugFormat(C.Buffer, C.BufferSize, C.Flags, C.Format), 0U);
    EXPECT_EQ(Buffer[0], kFill);
  }

  // The limits themselves are accepted.
  EXPECT_EQ(DebugFormat(NULL, 0, FMT_COUNT_ONLY, LongFormat.c_str() + 1), (UINTN)FORMAT_LENGTH_LIMIT);
  EXPECT_EQ(DebugFormat(Buffer.data(), FORMAT_LENGTH_LIMIT, 0, "abc"), 3U);
}

TEST(FillCharacters, StoresWholeCharactersBelowTheEndOnly) {
  struct Case {
    INTN Count;
    UINTN Increment;
    size_t Room;  // bytes from the start to the end position
    std::vector<UINT8> Stored;
  };
  const Case Cases[] = {
      {3, 1, 5, {0x3A, 0x3A, 0x3A}},
      {7, 1, 5, {0x3A, 0x3A, 0x3A, 0x3A, 0x3A}},
      {0, 1, 5, {}},
      {-2, 1, 5, {}},
      {2, 2, 8, {0x3A, 0x26, 0x3A, 0x26}},
      {4, 2, 3, {0x3A, 0x26}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "count " << C.Count << ", increment " << C.Increment << ", room " << C.Room);
    std::vector<CHAR8> Buffer(C.Room + kGuardBytes, kFill);
    CHAR8 *Position = FillCharacters(Buffer.data(), Buffer.data() + C.Room, C.Count, 0x263A, C.Increment);
    ASSERT_EQ((size_t)(Position - Buffer.data()), C.Stored.size());
    std::vector<UINT8> Stored(Buffer.begin(), Buffer.begin() + C.Stored.size());
    EXPECT_EQ(Stored, C.Stored);
    for (size_t Index = C.Stored.size(); Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], kFill) << "byte " << Index << " was written";
    }
  }
}

}  // namespace
