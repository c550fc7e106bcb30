//
// The debug format engine. One pass over the format: each format character yields one item (a
// plain character, a line end or a conversion), and every character of an item goes through
// FillCharacters, which never stores at or past the end position. The running length counts each
// character whether or not it was stored, which is what FMT_COUNT_ONLY reports.
//
#include "DebugFormat.h"
#include "StatusText.h"
#include "Uefi/UefiTables.h"

namespace {

constexpr CHAR8 mDigits[] = "0123456789ABCDEF";
constexpr CHAR8 mNullString[] = "<null string>";
constexpr CHAR8 mNullGuid[] = "<null guid>";
constexpr CHAR8 mNullTime[] = "<null time>";
constexpr CHAR8 mGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 mTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 mStatusFormat[] = "%08X";
constexpr CHAR8 mCrLf[] = "\r\n";
constexpr CHAR8 mCr[] = "\r";

constexpr INTN MAX_FILL_COUNT = (INTN)(~(UINTN)0 >> 1);

// The format character at Index, 8 or 16 bits wide.
UINTN FormatCharacter(CONST CHAR8 *Format, UINTN Index, BOOLEAN WideFormat) {
  if (WideFormat) {
    return ((CONST CHAR16 *)Format)[Index];
  }
  return (UINT8)Format[Index];
}

// The characters of a text before its NUL, at most Limit.
UINTN TextLength(CONST VOID *Text, BOOLEAN WideText, UINTN Limit) {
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

// Where the output goes: the write position, the end position (the NUL's place) and the running
// length. Without a buffer (FMT_COUNT_ONLY) only the length moves.
struct FORMAT_OUTPUT {
  CHAR8 *Position;
  CHAR8 *End;
  UINTN Increment;
  UINTN Length;

  VOID Emit(UINTN Count, UINTN Character) {
    // Widths near the top of UINTN would wrap the count round to a small, wrong length: it
    // stays at its ceiling instead.
    Length = Count > ~(UINTN)0 - Length ? ~(UINTN)0 : Length + Count;
    if (Position != NULL && Count != 0) {
      Position = FillCharacters(Position, End, Count > (UINTN)MAX_FILL_COUNT ? MAX_FILL_COUNT : (INTN)Count,
                                Character, Increment);
    }
  }
};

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
  UINTN FormatLength = WideFormat ? WideLengthBounded((CONST CHAR16 *)Format) : AsciiLengthBounded(Format);
  if (FormatLength > FORMAT_LENGTH_LIMIT) {
    return 0;
  }
  if (BufferSize == 0 && !CountOnly) {
    return 0;
  }
  if (CountOnly) {
    // Counting never touches the buffer.
    Buffer = NULL;
  }

  FORMAT_OUTPUT Output = {};
  Output.Increment = (Flags & FMT_WIDE_OUTPUT) != 0 ? 2 : 1;
  if (Buffer != NULL) {
    Output.Position = Buffer;
    Output.End = Buffer + (BufferSize - 1) * Output.Increment;
  }

  CHAR8 ValueBuffer[VALUE_BUFFER_CHARS];
  CHAR16 CharacterText[2];
  UINTN Index = 0;

  for (;;) {
    UINTN Character = FormatCharacter(Format, Index, WideFormat);
    if (Character == 0 || (Buffer != NULL && Output.Position >= Output.End)) {
      break;
    }
    Index++;

    Flags &= FMT_MODE_BITS;
    UINTN Width = 0;
    UINTN Precision = 1;
    CHAR8 Prefix = 0;
    BOOLEAN Comma = FALSE;
    BOOLEAN ZeroPadMode = FALSE;
    UINTN DigitCount = 0;
    CONST VOID *Text = NULL;
    BOOLEAN Conversion = FALSE;

    if (Character == '%') {
      Conversion = TRUE;
      for (;;) {
        Character = FormatCharacter(Format, Index, WideFormat);
        if (Character == 0) {
          // The format ends inside the conversion: it prints nothing.
          Precision = 0;
          break;
        }
        Index++;
        if (Character == '.') {
          Flags |= FMT_PRECISION;
        } else if (Character == '-') {
          Flags |= FMT_LEFT_ALIGN;
        } else if (Character == '+') {
          Flags |= FMT_SIGN;
        } else if (Character == ' ') {
          Flags |= FMT_BLANK;
        } else if (Character == ',') {
          Flags |= FMT_COMMA;
        } else if (Character == 'l' || Character == 'L') {
          Flags |= FMT_LONG;
        } else if (Character == '*' || (Character >= '0' && Character <= '9')) {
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
        } else {
          break;
        }
      }
      if (Character == 0) {
        continue;
      }
    }

    BOOLEAN IsNumber = FALSE;
    if (Character == '\n') {
      Text = mCrLf;
      if (FormatCharacter(Format, Index, WideFormat) == '\r') {
        Index++;
      }
    } else if (Character == '\r') {
      Text = mCr;
      if (FormatCharacter(Format, Index, WideFormat) == '\n') {
        Index++;
        Text = mCrLf;
      }
    } else if (!Conversion) {
      CharacterText[0] = (CHAR16)Character;
      CharacterText[1] = 0;
      Text = CharacterText;
      Flags |= FMT_WIDE_ARGUMENT;
    } else {
      switch (Character) {
        case 'a':
        case 's':
        case 'S': {
          if ((Flags & FMT_PRECISION) == 0) {
            Precision = 0;
          }
          Text = (CONST VOID *)(UINTN)VA_ARG(Args, UINT64);
          if (Text == NULL) {
            Text = mNullString;
          } else if (Character != 'a') {
            Flags |= FMT_WIDE_ARGUMENT;
          }
          break;
        }
        case 'c':
          CharacterText[0] = (CHAR16)(VA_ARG(Args, UINT64) & 0xFFFF);
          CharacterText[1] = 0;
          Text = CharacterText;
          Flags |= FMT_WIDE_ARGUMENT;
          break;
        case 'g': {
          CONST EFI_GUID *Guid = (CONST EFI_GUID *)(UINTN)VA_ARG(Args, UINT64);
          if (Guid == NULL) {
            Text = mNullGuid;
          } else {
            DebugFormat(ValueBuffer, VALUE_BUFFER_CHARS, 0, mGuidFormat, (UINTN)Guid->Data1, (UINTN)Guid->Data2,
                        (UINTN)Guid->Data3, (UINTN)Guid->Data4[0], (UINTN)Guid->Data4[1], (UINTN)Guid->Data4[2],
                        (UINTN)Guid->Data4[3], (UINTN)Guid->Data4[4], (UINTN)Guid->Data4[5], (UINTN)Guid->Data4[6],
                        (UINTN)Guid->Data4[7]);
            Text = ValueBuffer;
          }
          break;
        }
        case 't': {
          CONST EFI_TIME *Time = (CONST EFI_TIME *)(UINTN)VA_ARG(Args, UINT64);
          if (Time == NULL) {
            Text = mNullTime;
          } else {
            DebugFormat(ValueBuffer, VALUE_BUFFER_CHARS, 0, mTimeFormat, (UINTN)Time->Month, (UINTN)Time->Day,
                        (UINTN)Time->Year, (UINTN)Time->Hour, (UINTN)Time->Minute);
            Text = ValueBuffer;
          }
          break;
        }
        case 'r': {
          UINT64 Status = VA_ARG(Args, UINT64);
          Text = StatusText((EFI_STATUS)Status);
          if (Text == NULL) {
            // No name: the value in hexadecimal, which without 'l' shows its low 32 bits.
            DebugFormat(ValueBuffer, VALUE_BUFFER_CHARS, 0, mStatusFormat, Status);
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
          Flags |= FMT_WIDE_ARGUMENT;
          break;
      }
    }

    UINTN Count = 0;
    if (IsNumber) {
      UINT64 Slot = VA_ARG(Args, UINT64);
      UINT64 Value = Slot;
      if ((Flags & FMT_LONG) == 0) {
        // A 32-bit argument: signed for %d, its unsigned form for %u and the hexadecimal forms.
        Value = (Flags & (FMT_UNSIGNED | FMT_HEX)) != 0 ? (UINT64)(UINT32)Slot : (UINT64)(INT64)(INT32)Slot;
      }
      if ((Flags & FMT_SIGN) != 0) {
        Prefix = '+';
      } else if ((Flags & FMT_BLANK) != 0) {
        Prefix = ' ';
      }
      UINT64 Radix = 16;
      if ((Flags & FMT_HEX) == 0) {
        Radix = 10;
        if ((Flags & FMT_COMMA) != 0) {
          Comma = TRUE;
          Flags &= ~(UINTN)FMT_ZERO_PAD;
          Precision = 1;
        }
        if ((Flags & FMT_UNSIGNED) == 0 && (INT64)Value < 0) {
          Prefix = '-';
          Value = 0 - Value;
        }
      }
      // Digits least significant first, after a NUL at index 0 that ends the backward walk.
      Flags |= FMT_REVERSED;
      ValueBuffer[0] = '\0';
      if (Value != 0 || Precision != 0) {
        do {
          ValueBuffer[++DigitCount] = mDigits[Value % Radix];
          Value /= Radix;
        } while (Value != 0);
      }
      Count = DigitCount;
      if (Comma && DigitCount > 0) {
        Count += (DigitCount - 1) / 3;
      }
      if (Prefix != 0) {
        Count++;
        Precision++;
      }
      if ((Flags & (FMT_ZERO_PAD | FMT_LEFT_ALIGN | FMT_WIDTH | FMT_PRECISION)) == (FMT_ZERO_PAD | FMT_WIDTH)) {
        Precision = Width;
      }
      ZeroPadMode = TRUE;
    } else {
      Count = TextLength(Text, (Flags & FMT_WIDE_ARGUMENT) != 0, (Flags & FMT_PRECISION) != 0 ? Precision : ~(UINTN)0);
    }

    UINTN Shown = Precision > Count ? Precision : Count;
    UINTN WidthPad = ((Flags & FMT_WIDTH) != 0 && Width > Shown) ? Width - Shown : 0;

    if ((Flags & FMT_LEFT_ALIGN) == 0) {
      Output.Emit(WidthPad, ' ');
    }
    if (ZeroPadMode) {
      Output.Emit(Prefix != 0 ? 1 : 0, (UINT8)Prefix);
      Output.Emit(Shown - Count, '0');
    } else {
      Output.Emit(Shown - Count, ' ');
      Output.Emit(Prefix != 0 ? 1 : 0, (UINT8)Prefix);
    }
    if (IsNumber) {
      UINTN Group = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
      for (UINTN Digit = DigitCount; Digit > 0; Digit--) {
        Output.Emit(1, (UINT8)ValueBuffer[Digit]);
        if (Comma && --Group == 0 && Digit > 1) {
          Output.Emit(1, ',');
          Group = 3;
        }
      }
    } else if ((Flags & FMT_WIDE_ARGUMENT) != 0) {
      for (UINTN Offset = 0; Offset < Count; Offset++) {
        Output.Emit(1, ((CONST CHAR16 *)Text)[Offset]);
      }
    } else {
      for (UINTN Offset = 0; Offset < Count; Offset++) {
        Output.Emit(1, (UINT8)((CONST CHAR8 *)Text)[Offset]);
      }
    }
    if ((Flags & FMT_LEFT_ALIGN) != 0) {
      Output.Emit(WidthPad, ' ');
    }
  }

  if (CountOnly) {
    return Output.Length;
  }
  if (Output.Position < Output.End + Output.Increment) {
    Output.Position[0] = '\0';
    if (Output.Increment == 2) {
      Output.Position[1] = '\0';
    }
  }
  return (UINTN)(Output.Position - Buffer) / Output.Increment;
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
