//
// The debug format engine. One pass over the format: each format character yields one item (a
// plain character, a line end or a conversion). Every store goes through the output's bounded
// writers, which never store at or past the end position (the NUL's place); when only counting
// (FMT_COUNT_ONLY) they add every character an item takes to the running length instead.
//
// Built for the typical debug line, where most characters are plain and the rest are short
// numbers and names: a run of plain characters is copied in one loop rather than one item each,
// numbers are converted straight into the order they are printed in, a conversion without width
// or precision copies its text in the same pass that finds its end, and GUIDs, times and unnamed
// statuses are rendered directly in their fixed layouts.
//
#include "DebugFormat.h"
#include "StatusText.h"
#include "Uefi/UefiTables.h"

// The helpers below use the engine's own calling convention: on the host, a call between the two
// conventions would cost the engine a save and restore of ten vector registers.
namespace {

constexpr CHAR8 mDigits[] = "0123456789ABCDEF";
constexpr CHAR8 mDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr CHAR8 mNullString[] = "<null string>";
constexpr CHAR8 mNullGuid[] = "<null guid>";
constexpr CHAR8 mNullTime[] = "<null time>";
constexpr CHAR8 mCrLf[] = "\r\n";
constexpr CHAR8 mCr[] = "\r";

// The format characters that end a run of plain ones, as a mask over the characters below 64.
constexpr UINT64 RUN_ENDS = (1ULL << 0) | (1ULL << '\n') | (1ULL << '\r') | (1ULL << '%');

inline BOOLEAN IsPlain(UINTN Character) { return Character >= 64 || ((RUN_ENDS >> Character) & 1) == 0; }

// Whether any of eight format characters may end a run: a '%', or a byte below 0x0E, which
// covers NUL, line feed and carriage return (the few other control characters are then simply
// taken one by one). Each test is exact: a borrow never makes a byte that is not below the
// bound look as if it were.
inline BOOLEAN MayEndRun(UINT64 Word) {
  constexpr UINT64 Ones = 0x0101010101010101ULL;
  constexpr UINT64 Highs = 0x8080808080808080ULL;
  UINT64 Percents = Word ^ (Ones * '%');
  UINT64 Below = ((Word - Ones * 0x0E) & ~Word) | ((Percents - Ones) & ~Percents);
  return (Below & Highs) != 0;
}

// The format character at Index, 8 or 16 bits wide.
inline UINTN FormatCharacter(CONST CHAR8 *Format, UINTN Index, BOOLEAN WideFormat) {
  if (WideFormat) {
    return ((CONST CHAR16 *)Format)[Index];
  }
  return (UINT8)Format[Index];
}

// The length of the format in characters, or FORMAT_LENGTH_LIMIT + 1 for a longer one. The
// 8-bit scan tests eight characters per step, which keeps this pass cheap beside the one that
// renders the format.
UINTN EFIAPI FormatLengthBounded(CONST CHAR8 *Format, BOOLEAN WideFormat) {
  if (Format == NULL) {
    return 0;
  }
  if (WideFormat) {
    CONST CHAR16 *Characters = (CONST CHAR16 *)Format;
    for (UINTN Index = 0; Index <= FORMAT_LENGTH_LIMIT; Index++) {
      if (Characters[Index] == 0) {
        return Index;
      }
    }
    return FORMAT_LENGTH_LIMIT + 1;
  }
  static_assert(FORMAT_LENGTH_LIMIT % 8 == 0, "whole steps of eight, then the one character at the limit");
  for (UINTN Index = 0; Index < FORMAT_LENGTH_LIMIT; Index += 8) {
#pragma GCC unroll 8
    for (UINTN Step = 0; Step < 8; Step++) {
      if (Format[Index + Step] == '\0') {
        return Index + Step;
      }
    }
  }
  return Format[FORMAT_LENGTH_LIMIT] == '\0' ? FORMAT_LENGTH_LIMIT : FORMAT_LENGTH_LIMIT + 1;
}

// The characters of a text before its NUL, at most Limit.
UINTN EFIAPI TextLength(CONST VOID *Text, BOOLEAN WideText, UINTN Limit) {
  UINTN Length = 0;
  if (WideText) {
    while (Length < Limit && ((CONST CHAR16 *)Text)[Length] != 0) {
      Length++;
    }
  } else {
    while (Length < Limit && ((CONST CHAR8 *)Text)[Length] != '\0') {
      Length++;
    }
  }
  return Length;
}

// Digits uppercase hexadecimal digits of Value at Text (the most significant first). Returns the
// position after them.
CHAR8 *EFIAPI PutHex(CHAR8 *Text, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Text[Index - 1] = mDigits[Value & 0xF];
    Value >>= 4;
  }
  return Text + Digits;
}

// The decimal digits of Value at Text, at least MinimumDigits of them (leading zeros). Returns
// the position after them.
CHAR8 *EFIAPI PutDecimal(CHAR8 *Text, UINTN Value, UINTN MinimumDigits) {
  CHAR8 Reversed[24];
  UINTN Count = 0;
  do {
    Reversed[Count++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count < MinimumDigits) {
    Reversed[Count++] = '0';
  }
  while (Count > 0) {
    *Text++ = Reversed[--Count];
  }
  return Text;
}

// A GUID as 8-4-4-4-12 uppercase hexadecimal digits: Data1, Data2, Data3, then Data4's eight
// bytes with a hyphen after the second. 36 characters and a NUL.
VOID EFIAPI RenderGuid(CHAR8 *Text, CONST EFI_GUID *Guid) {
  Text = PutHex(Text, Guid->Data1, 8);
  *Text++ = '-';
  Text = PutHex(Text, Guid->Data2, 4);
  *Text++ = '-';
  Text = PutHex(Text, Guid->Data3, 4);
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 0 || Index == 2) {
      *Text++ = '-';
    }
    Text = PutHex(Text, Guid->Data4[Index], 2);
  }
  *Text = '\0';
}

// A time as month/day/year, two spaces, hour:minute: two digits each (four for the year) or
// more when the value needs them. At most 22 characters and a NUL.
VOID EFIAPI RenderTime(CHAR8 *Text, CONST EFI_TIME *Time) {
  Text = PutDecimal(Text, Time->Month, 2);
  *Text++ = '/';
  Text = PutDecimal(Text, Time->Day, 2);
  *Text++ = '/';
  Text = PutDecimal(Text, Time->Year, 4);
  *Text++ = ' ';
  *Text++ = ' ';
  Text = PutDecimal(Text, Time->Hour, 2);
  *Text++ = ':';
  Text = PutDecimal(Text, Time->Minute, 2);
  *Text = '\0';
}

// Where the output goes: the write position, the end position (the NUL's place) and, when only
// counting, the running length. BYTES says at compile time that the output is 8-bit characters
// into a buffer, the one case the firmware's own callers use; the other cases (16-bit output,
// counting only) are told at run time.
template <BOOLEAN BYTES>
struct FORMAT_OUTPUT {
  CHAR8 *Position;  // NULL when only counting, never with BYTES
  CHAR8 *End;
  UINTN WideOutput;  // 1 for 16-bit output characters
  UINTN Length;

  UINTN Shift() const { return BYTES ? 0 : WideOutput; }
  BOOLEAN Counting() const { return !BYTES && Position == NULL; }

  // Whole characters that still fit below the end position.
  UINTN Room() const { return (UINTN)(End - Position) >> Shift(); }

  // How many of Count characters to store. When only counting, they are added to the length
  // instead (held at its ceiling rather than wrapping round) and none are stored.
  UINTN Take(UINTN Count) {
    if (Counting()) {
      Length = Count > ~(UINTN)0 - Length ? ~(UINTN)0 : Length + Count;
      return 0;
    }
    UINTN Fits = Room();
    return Count < Fits ? Count : Fits;
  }

  // Stores one character: its low byte, and with 16-bit output its high byte after it.
  VOID Store(UINTN Character) {
    Position[0] = (CHAR8)(Character & 0xFF);
    if (Shift() != 0) {
      Position[1] = (CHAR8)((Character >> 8) & 0xFF);
    }
    Position += (UINTN)1 << Shift();
  }

  VOID Fill(UINTN Count, UINTN Character) {
    for (UINTN Stored = Take(Count); Stored > 0; Stored--) {
      Store(Character);
    }
  }

  VOID Narrow(CONST CHAR8 *Text, UINTN Count) {
    UINTN Stored = Take(Count);
    for (UINTN Index = 0; Index < Stored; Index++) {
      Store((UINT8)Text[Index]);
    }
  }

  VOID Wide(CONST CHAR16 *Text, UINTN Count) {
    UINTN Stored = Take(Count);
    for (UINTN Index = 0; Index < Stored; Index++) {
      Store(Text[Index]);
    }
  }

  // A whole 8-bit text up to its NUL, found while copying (BYTES only).
  VOID WholeNarrowText(CONST CHAR8 *Text) {
    UINTN Fits = Room();
    UINTN Index = 0;
    for (; Index < Fits && Text[Index] != '\0'; Index++) {
      Position[Index] = Text[Index];
    }
    Position += Index;
  }

  // The run of plain 8-bit format characters that starts at Format[Index] (which is plain), each
  // printed as itself (BYTES only). Length is the format's length. Most runs between conversions
  // are a few characters long and go one by one; a longer run goes on in words of eight
  // characters while they lie inside the format and fit the buffer. Returns the format
  // characters used.
  UINTN PlainRun(CONST CHAR8 *Format, UINTN Index, UINTN Length) {
    CONST UINT8 *Run = (CONST UINT8 *)Format + Index;
    UINTN Fits = Room();
    UINTN Stop = Fits < 8 ? Fits : 8;
    UINTN Count = 0;
    while (Count < Stop && IsPlain(Run[Count])) {
      Position[Count] = (CHAR8)Run[Count];
      Count++;
    }
    if (Count == 8) {
      for (;;) {
        UINT64 Word;
        if (Count + 8 > Fits || Index + Count + 8 > Length) {
          break;
        }
        __builtin_memcpy(&Word, Run + Count, 8);
        if (MayEndRun(Word)) {
          break;
        }
        __builtin_memcpy(Position + Count, &Word, 8);
        Count += 8;
      }
      while (Count < Fits && IsPlain(Run[Count])) {
        Position[Count] = (CHAR8)Run[Count];
        Count++;
      }
    }
    Position += Count;
    return Count;
  }
};

// Renders the format, whose length the caller has checked, into the buffer (or counts with a NULL
// buffer). BYTES: 8-bit format, 8-bit output, a buffer.
template <BOOLEAN BYTES>
UINTN EFIAPI Render(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, UINTN FormatLength,
                    VA_LIST Args) {
  BOOLEAN WideFormat = !BYTES && (Flags & FMT_WIDE_FORMAT) != 0;
  FORMAT_OUTPUT<BYTES> Output = {};
  Output.WideOutput = (Flags & FMT_WIDE_OUTPUT) != 0 ? 1 : 0;
  if (Buffer != NULL) {
    Output.Position = Buffer;
    Output.End = Buffer + ((BufferSize - 1) << Output.Shift());
  }

  CHAR8 ValueBuffer[VALUE_BUFFER_CHARS];
  CHAR16 CharacterText[2];
  UINTN Index = 0;

  for (;;) {
    UINTN Character = FormatCharacter(Format, Index, WideFormat);
    if (Character == 0 || (!Output.Counting() && Output.Position >= Output.End)) {
      break;
    }
    Index++;

    if (Character != '%') {
      if (Character == '\n') {
        // LF and LF CR both become CR LF.
        if (FormatCharacter(Format, Index, WideFormat) == '\r') {
          Index++;
        }
        Output.Narrow(mCrLf, 2);
      } else if (Character == '\r') {
        // CR LF stays, a lone CR stays alone.
        if (FormatCharacter(Format, Index, WideFormat) == '\n') {
          Index++;
          Output.Narrow(mCrLf, 2);
        } else {
          Output.Narrow(mCr, 1);
        }
      } else if (BYTES) {
        Index += Output.PlainRun(Format, Index - 1, FormatLength) - 1;
      } else {
        CharacterText[0] = (CHAR16)Character;
        Output.Wide(CharacterText, 1);
      }
      continue;
    }

    // A conversion: flags, width and precision, then the conversion character.
    Flags &= FMT_MODE_BITS;
    UINTN Width = 0;
    UINTN Precision = 1;
    for (;;) {
      Character = FormatCharacter(Format, Index, WideFormat);
      if (Character == 0) {
        break;
      }
      Index++;
      BOOLEAN IsFlag = TRUE;
      switch (Character) {
        case '.':
          Flags |= FMT_PRECISION;
          break;
        case '-':
          Flags |= FMT_LEFT_ALIGN;
          break;
        case '+':
          Flags |= FMT_SIGN;
          break;
        case ' ':
          Flags |= FMT_BLANK;
          break;
        case ',':
          Flags |= FMT_COMMA;
          break;
        case 'l':
        case 'L':
          Flags |= FMT_LONG;
          break;
        case '*':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          UINTN Value = 0;
          if (Character == '*') {
            Value = (UINTN)VA_ARG(Args, UINT64);
          } else {
            if (Character == '0' && (Flags & FMT_PRECISION) == 0) {
              Flags |= FMT_ZERO_PAD;
            }
            Value = Character - '0';
            for (;;) {
              UINTN Digit = FormatCharacter(Format, Index, WideFormat);
              if (Digit < '0' || Digit > '9') {
                break;
              }
              Value = Value * 10 + (Digit - '0');
              Index++;
            }
          }
          if ((Flags & FMT_PRECISION) != 0) {
            Precision = Value;
          } else {
            Width = Value;
            Flags |= FMT_WIDTH;
          }
          break;
        }
        default:
          IsFlag = FALSE;
          break;
      }
      if (!IsFlag) {
        break;
      }
    }
    if (Character == 0) {
      // The format ends inside the conversion: it prints nothing.
      continue;
    }

    CONST VOID *Text = NULL;
    BOOLEAN WideText = FALSE;
    BOOLEAN IsNumber = FALSE;
    switch (Character) {
      case '\n':
        Text = mCrLf;
        if (FormatCharacter(Format, Index, WideFormat) == '\r') {
          Index++;
        }
        break;
      case '\r':
        Text = mCr;
        if (FormatCharacter(Format, Index, WideFormat) == '\n') {
          Index++;
          Text = mCrLf;
        }
        break;
      case 'a':
      case 's':
      case 'S': {
        Text = (CONST VOID *)(UINTN)VA_ARG(Args, UINT64);
        if (Text == NULL) {
          Text = mNullString;
        } else {
          WideText = Character != 'a';
        }
        if (BYTES && !WideText && (Flags & (FMT_WIDTH | FMT_PRECISION)) == 0) {
          // Neither padded nor cut: the text as it stands.
          Output.WholeNarrowText((CONST CHAR8 *)Text);
          continue;
        }
        if ((Flags & FMT_PRECISION) == 0) {
          Precision = 0;
        }
        break;
      }
      case 'c':
        CharacterText[0] = (CHAR16)(VA_ARG(Args, UINT64) & 0xFFFF);
        CharacterText[1] = 0;
        Text = CharacterText;
        WideText = TRUE;
        break;
      case 'g': {
        CONST EFI_GUID *Guid = (CONST EFI_GUID *)(UINTN)VA_ARG(Args, UINT64);
        if (Guid == NULL) {
          Text = mNullGuid;
        } else {
          RenderGuid(ValueBuffer, Guid);
          Text = ValueBuffer;
        }
        break;
      }
      case 't': {
        CONST EFI_TIME *Time = (CONST EFI_TIME *)(UINTN)VA_ARG(Args, UINT64);
        if (Time == NULL) {
          Text = mNullTime;
        } else {
          RenderTime(ValueBuffer, Time);
          Text = ValueBuffer;
        }
        break;
      }
      case 'r': {
        UINT64 Status = VA_ARG(Args, UINT64);
        Text = StatusText((EFI_STATUS)Status);
        if (Text == NULL) {
          // No name: the low 32 bits as eight hexadecimal digits.
          *PutHex(ValueBuffer, (UINT32)Status, 8) = '\0';
          Text = ValueBuffer;
        }
        break;
      }
      case 'p':
        Flags &= ~(UINTN)(FMT_SIGN | FMT_BLANK | FMT_ZERO_PAD);
        Flags |= FMT_LONG | FMT_ZERO_PAD | FMT_HEX;
        IsNumber = TRUE;
        break;
      case 'X':
        Flags |= FMT_ZERO_PAD | FMT_HEX;
        IsNumber = TRUE;
        break;
      case 'x':
        Flags |= FMT_HEX;
        IsNumber = TRUE;
        break;
      case 'u':
        Flags &= ~(UINTN)FMT_SIGN;
        Flags |= FMT_UNSIGNED;
        IsNumber = TRUE;
        break;
      case 'd':
        IsNumber = TRUE;
        break;
      default:
        // '%%' and any other character stand for themselves.
        CharacterText[0] = (CHAR16)Character;
        CharacterText[1] = 0;
        Text = CharacterText;
        WideText = TRUE;
        break;
    }

    UINTN Count;
    CHAR8 Prefix = 0;
    CONST CHAR8 *Digits = NULL;
    if (IsNumber) {
      UINT64 Value = VA_ARG(Args, UINT64);
      if ((Flags & FMT_LONG) == 0) {
        // A 32-bit argument: signed for %d, its unsigned form for %u and the hexadecimal forms.
        Value = (Flags & (FMT_UNSIGNED | FMT_HEX)) != 0 ? (UINT64)(UINT32)Value : (UINT64)(INT64)(INT32)Value;
      }
      if ((Flags & FMT_SIGN) != 0) {
        Prefix = '+';
      } else if ((Flags & FMT_BLANK) != 0) {
        Prefix = ' ';
      }
      // The digits, most significant first, end at the value buffer's end; thousands separators
      // go in as they are produced.
      CHAR8 *DigitsEnd = ValueBuffer + VALUE_BUFFER_CHARS;
      CHAR8 *First = DigitsEnd;
      if ((Flags & FMT_HEX) != 0) {
        if (Value != 0 || Precision != 0) {
          do {
            *--First = mDigits[Value & 0xF];
            Value >>= 4;
          } while (Value != 0);
        }
      } else {
        BOOLEAN Comma = (Flags & FMT_COMMA) != 0;
        if (Comma) {
          Flags &= ~(UINTN)FMT_ZERO_PAD;
          Precision = 1;
        }
        if ((Flags & FMT_UNSIGNED) == 0 && (INT64)Value < 0) {
          Prefix = '-';
          Value = 0 - Value;
        }
        if (Comma) {
          UINTN Group = 0;
          do {
            if (Group == 3) {
              *--First = ',';
              Group = 0;
            }
            *--First = (CHAR8)('0' + Value % 10);
            Value /= 10;
            Group++;
          } while (Value != 0);
        } else if (Value != 0 || Precision != 0) {
          // Two digits per division.
          while (Value >= 100) {
            UINTN Pair = (UINTN)(Value % 100) * 2;
            Value /= 100;
            First -= 2;
            First[0] = mDigitPairs[Pair];
            First[1] = mDigitPairs[Pair + 1];
          }
          if (Value >= 10) {
            First -= 2;
            First[0] = mDigitPairs[Value * 2];
            First[1] = mDigitPairs[Value * 2 + 1];
          } else {
            *--First = (CHAR8)('0' + Value);
          }
        }
      }
      Digits = First;
      Count = (UINTN)(DigitsEnd - First);
      if (Prefix != 0) {
        Count++;
        Precision++;
      }
      if ((Flags & (FMT_ZERO_PAD | FMT_LEFT_ALIGN | FMT_WIDTH | FMT_PRECISION)) == (FMT_ZERO_PAD | FMT_WIDTH)) {
        Precision = Width;
      }
    } else {
      Count = TextLength(Text, WideText, (Flags & FMT_PRECISION) != 0 ? Precision : ~(UINTN)0);
    }

    UINTN Shown = Precision > Count ? Precision : Count;
    UINTN WidthPad = ((Flags & FMT_WIDTH) != 0 && Width > Shown) ? Width - Shown : 0;

    if ((Flags & FMT_LEFT_ALIGN) == 0 && WidthPad != 0) {
      Output.Fill(WidthPad, ' ');
    }
    if (IsNumber) {
      // Numbers: the prefix, zeros up to the precision, the digits.
      if (Prefix != 0) {
        Output.Fill(1, (UINT8)Prefix);
        Count--;
        Shown--;
      }
      if (Shown != Count) {
        Output.Fill(Shown - Count, '0');
      }
      Output.Narrow(Digits, Count);
    } else {
      // Texts: spaces up to the precision, the characters.
      if (Shown != Count) {
        Output.Fill(Shown - Count, ' ');
      }
      if (WideText) {
        Output.Wide((CONST CHAR16 *)Text, Count);
      } else {
        Output.Narrow((CONST CHAR8 *)Text, Count);
      }
    }
    if ((Flags & FMT_LEFT_ALIGN) != 0 && WidthPad != 0) {
      Output.Fill(WidthPad, ' ');
    }
  }

  if (Output.Counting()) {
    return Output.Length;
  }
  if (Output.Position < Output.End + ((UINTN)1 << Output.Shift())) {
    Output.Position[0] = '\0';
    if (Output.Shift() != 0) {
      Output.Position[1] = '\0';
    }
  }
  return (UINTN)(Output.Position - Buffer) >> Output.Shift();
}

}  // namespace

UINTN EFIAPI DebugFormatMarker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, VA_LIST Args) {
  BOOLEAN CountOnly = (Flags & FMT_COUNT_ONLY) != 0;
  BOOLEAN WideFormat = (Flags & FMT_WIDE_FORMAT) != 0;

  if (BufferSize != 0 && !CountOnly && Buffer == NULL) {
    return 0;
  }
  if (Format == NULL && (BufferSize != 0 || CountOnly)) {
    return 0;
  }
  if (BufferSize > FORMAT_LENGTH_LIMIT) {
    return 0;
  }
  UINTN FormatLength = FormatLengthBounded(Format, WideFormat);
  if (FormatLength > FORMAT_LENGTH_LIMIT) {
    return 0;
  }
  if (BufferSize == 0 && !CountOnly) {
    return 0;
  }
  if (CountOnly) {
    // Counting never touches the buffer.
    return Render<FALSE>(NULL, BufferSize, Flags, Format, FormatLength, Args);
  }
  if ((Flags & (FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT)) == 0) {
    return Render<TRUE>(Buffer, BufferSize, Flags, Format, FormatLength, Args);
  }
  return Render<FALSE>(Buffer, BufferSize, Flags, Format, FormatLength, Args);
}

UINTN EFIAPI DebugFormatVa(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Args) {
  return DebugFormatMarker(Buffer, BufferSize, 0, Format, Args);
}

UINTN EFIAPI DebugFormat(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Length = DebugFormatMarker(Buffer, BufferSize, Flags, Format, Args);
  VA_END(Args);
  return Length;
}
