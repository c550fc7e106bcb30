//
// `boardsim format`: the arguments come as text; each is converted to what the conversion that
// takes it reads (an integer, a string pointer, a GUID or time pointer), placed in an 8-byte slot,
// and the slots are handed to the engine as its argument list, exactly as a firmware caller's
// variadic arguments would arrive.
//
#include "FormatCommand.h"

#include <charconv>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

#include "DebugFormat.h"
#include "Uefi/UefiTables.h"

namespace boardsim {
namespace {

// What a conversion reads from its slot.
enum class ArgumentKind { Integer, AsciiText, WideText, Character, Guid, Time, Status };

// One entry per argument the format consumes, in the order they are read; RunFormat pairs the Nth
// command-line argument with the Nth entry.
struct ArgumentUse {
  std::string Conversion;  // as written for messages: "%d", "%lx", "*"
  ArgumentKind Kind;
};

// Walks the format with the engine's flag grammar and lists, in order, what takes an argument:
// every '*' and every conversion that reads one.
std::vector<ArgumentUse> ScanFormat(std::string_view Format) {
  std::vector<ArgumentUse> Uses;
  size_t Index = 0;
  while (Index < Format.size()) {
    // Text outside a conversion is skipped one character at a time; the post-increment leaves
    // Index on the first character after a '%'.
    if (Format[Index++] != '%') {
      continue;
    }
    bool Long = false;
    char Conversion = '\0';
    // Flags, width, precision and 'l'/'L' may come in any order and repeat; the first character
    // outside that set ends the conversion. For "%-*.*ld" this records "*", "*" and then "%ld",
    // three arguments.
    while (Index < Format.size()) {
      char Character = Format[Index++];
      if (Character == 'l' || Character == 'L') {
        Long = true;
      } else if (Character == '*') {
        Uses.push_back({"*", ArgumentKind::Integer});
      } else if (std::string_view(".-+ ,0123456789").find(Character) == std::string_view::npos) {
        Conversion = Character;
        break;
      }
    }
    // Conversion stays '\0' when the format ends before a conversion character, and such a run
    // takes no argument. The name keeps only the 'l' modifier, so "%-08lx" is reported as "%lx".
    std::string Name = std::string("%") + (Long ? "l" : "") + Conversion;
    switch (Conversion) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
        Uses.push_back({Name, ArgumentKind::Integer});
        break;
      case 'a':
        Uses.push_back({Name, ArgumentKind::AsciiText});
        break;
      case 's':
      case 'S':
        Uses.push_back({Name, ArgumentKind::WideText});
        break;
      case 'c':
        Uses.push_back({Name, ArgumentKind::Character});
        break;
      case 'g':
        Uses.push_back({Name, ArgumentKind::Guid});
        break;
      case 't':
        Uses.push_back({Name, ArgumentKind::Time});
        break;
      case 'r':
        Uses.push_back({Name, ArgumentKind::Status});
        break;
      default:
        break;  // '%%', line ends, other characters and a format ending inside a conversion
    }
  }
  return Uses;
}

// Decimal or 0x-hexadecimal, optionally signed, as its 64-bit two's complement form.
enum class IntegerParse { Ok, NotInteger, TooLarge };

// The sign is read first, then an optional 0x/0X prefix, so "-0x10" gives 0xFFFFFFFFFFFFFFF0. The
// prefix needs a digit after it: "0x" alone stays decimal and fails on the 'x'.
IntegerParse ParseInteger(std::string_view Text, UINT64 &Value) {
  bool Negative = false;
  if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) {
    Negative = Text[0] == '-';
    Text.remove_prefix(1);
  }
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  // A second sign, after the first one or after the prefix, as in "--5" or "0x+5", is not an
  // integer.
  if (Text.empty() || Text[0] == '+' || Text[0] == '-') {
    return IntegerParse::NotInteger;
  }
  UINT64 Magnitude = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Magnitude, Base);
  // Overflow is told apart from bad text so the message can say the value does not fit in 64 bits.
  if (Error == std::errc::result_out_of_range) {
    return IntegerParse::TooLarge;
  }
  if (Error != std::errc() || End != Text.data() + Text.size()) {
    return IntegerParse::NotInteger;
  }
  // A negative magnitude may reach 2^63: "-9223372036854775808" passes, and one more is TooLarge.
  if (Negative && Magnitude > (UINT64{1} << 63)) {
    return IntegerParse::TooLarge;
  }
  // Negation is unsigned and wraps: "-3" becomes 0xFFFFFFFFFFFFFFFD, the same slot a signed
  // caller's -3 would fill.
  Value = Negative ? 0 - Magnitude : Magnitude;
  return IntegerParse::Ok;
}

struct StatusName {
  const char *Name;
  EFI_STATUS Value;
};

// Names accepted for %r, compared exactly and in order, and only after the text fails to parse as
// an integer.
constexpr StatusName kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_WARN_UNKNOWN_GLYPH", EFI_WARN_UNKNOWN_GLYPH},
    {"EFI_WARN_DELETE_FAILURE", EFI_WARN_DELETE_FAILURE},
    {"EFI_WARN_WRITE_FAILURE", EFI_WARN_WRITE_FAILURE},
    {"EFI_WARN_BUFFER_TOO_SMALL", EFI_WARN_BUFFER_TOO_SMALL},
    {"EFI_WARN_STALE_DATA", EFI_WARN_STALE_DATA},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_VOLUME_FULL", EFI_VOLUME_FULL},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_NO_MAPPING", EFI_NO_MAPPING},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_ICMP_ERROR", EFI_ICMP_ERROR},
    {"EFI_TFTP_ERROR", EFI_TFTP_ERROR},
    {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
    {"EFI_INCOMPATIBLE_VERSION", EFI_INCOMPATIBLE_VERSION},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EFI_CRC_ERROR},
    {"EFI_END_OF_MEDIA", EFI_END_OF_MEDIA},
    {"EFI_END_OF_FILE", EFI_END_OF_FILE},
    {"EFI_INVALID_LANGUAGE", EFI_INVALID_LANGUAGE},
    {"EFI_COMPROMISED_DATA", EFI_COMPROMISED_DATA},
};

// A run of exactly Digits hexadecimal digits.
std::optional<UINT64> ParseHexField(std::string_view Text, size_t Digits) {
  UINT64 Value = 0;
  if (Text.size() != Digits) {
    return std::nullopt;
  }
  // End must reach the end of the field, so a stray 'x', sign or other character fails even when
  // the length matches.
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  if (Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

// 8-4-4-4-12 hexadecimal digits.
std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  // The four dashes are checked by position before any field is read, which fixes the offsets used
  // below.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  auto Data1 = ParseHexField(Text.substr(0, 8), 8);
  auto Data2 = ParseHexField(Text.substr(9, 4), 4);
  auto Data3 = ParseHexField(Text.substr(14, 4), 4);
  // The last two groups together form the 8-byte Data4 in text order: "...-8a3f-0011223344ff"
  // gives Data4 8a 3f 00 11 22 33 44 ff.
  auto Data4High = ParseHexField(Text.substr(19, 4), 4);
  auto Data4Low = ParseHexField(Text.substr(24, 12), 12);
  if (!Data1 || !Data2 || !Data3 || !Data4High || !Data4Low) {
    return std::nullopt;
  }
  EFI_GUID Guid = {(UINT32)*Data1, (UINT16)*Data2, (UINT16)*Data3, {}};
  Guid.Data4[0] = (UINT8)(*Data4High >> 8);
  Guid.Data4[1] = (UINT8)*Data4High;
  for (int Byte = 0; Byte < 6; Byte++) {
    // Byte 0 takes bits 47..40 of the 12-digit group and byte 5 takes bits 7..0.
    Guid.Data4[2 + Byte] = (UINT8)(*Data4Low >> (8 * (5 - Byte)));
  }
  return Guid;
}

// A decimal field of exactly Digits digits within [Low, High].
std::optional<unsigned> ParseDecimalField(std::string_view Text, size_t Digits, unsigned Low, unsigned High) {
  unsigned Value = 0;
  if (Text.size() != Digits) {
    return std::nullopt;
  }
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
  // The range is checked together with the parse; the same 1..31 day range applies to every month.
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < Low || Value > High) {
    return std::nullopt;
  }
  return Value;
}

// YYYY-MM-DDTHH:MM.
std::optional<EFI_TIME> ParseTime(std::string_view Text) {
  if (Text.size() != 16 || Text[4] != '-' || Text[7] != '-' || Text[10] != 'T' || Text[13] != ':') {
    return std::nullopt;
  }
  auto Year = ParseDecimalField(Text.substr(0, 4), 4, 0, 9999);
  auto Month = ParseDecimalField(Text.substr(5, 2), 2, 1, 12);
  auto Day = ParseDecimalField(Text.substr(8, 2), 2, 1, 31);
  auto Hour = ParseDecimalField(Text.substr(11, 2), 2, 0, 23);
  auto Minute = ParseDecimalField(Text.substr(14, 2), 2, 0, 59);
  if (!Year || !Month || !Day || !Hour || !Minute) {
    return std::nullopt;
  }
  // Zero-initialised, so every field not set below, such as the seconds, stays 0.
  EFI_TIME Time = {};
  Time.Year = (UINT16)*Year;
  Time.Month = (UINT8)*Month;
  Time.Day = (UINT8)*Day;
  Time.Hour = (UINT8)*Hour;
  Time.Minute = (UINT8)*Minute;
  return Time;
}

// Owns what the slots point to until the engine has run.
struct ArgumentStore {
  // Deques, because emplace_back at the end never moves existing elements: a slot pointing into an
  // earlier element stays valid as later arguments are added, where a vector could reallocate.
  std::deque<std::string> AsciiTexts;
  std::deque<std::u16string> WideTexts;
  std::deque<EFI_GUID> Guids;
  std::deque<EFI_TIME> Times;
};

// A pointer argument travels as its address widened to 64 bits.
UINT64 PointerSlot(const void *Pointer) { return (UINT64)(uintptr_t)Pointer; }

// The slot for one argument, or the reason it does not fit its conversion.
std::optional<UINT64> MakeSlot(const ArgumentUse &Use, const std::string &Text, ArgumentStore &Store,
                               std::string &Problem) {
  UINT64 Value = 0;
  // The literal text "null" stands for a NULL pointer in the pointer kinds, so it cannot be passed
  // as the four-letter text itself.
  bool Null = Text == "null";
  switch (Use.Kind) {
    case ArgumentKind::Integer:
    case ArgumentKind::Character:
    case ArgumentKind::Status: {
      // Character and status values are read like integers; on success Value holds the
      // two's-complement form.
      IntegerParse Parse = ParseInteger(Text, Value);
      if (Parse == IntegerParse::Ok) {
        return Value;
      }
      // The name table is tried only after the integer parse fails, so %r accepts both numbers and
      // the names in kStatusNames.
      if (Use.Kind == ArgumentKind::Status) {
        for (const StatusName &Status : kStatusNames) {
          if (Text == Status.Name) {
            return (UINT64)Status.Value;
          }
        }
      }
      // TooLarge takes precedence over the status message, because the text was a number.
      if (Parse == IntegerParse::TooLarge) {
        Problem = Use.Conversion + " needs an integer that fits in 64 bits";
      } else if (Use.Kind == ArgumentKind::Status) {
        Problem = Use.Conversion + " needs a number or an EFI_ status name such as EFI_NOT_FOUND";
      } else {
        Problem = Use.Conversion + " needs an integer";
      }
      return std::nullopt;
    }
    case ArgumentKind::AsciiText:
      if (Null) {
        return 0;
      }
      // The stored copy lives until Store is destroyed, so its c_str address stays valid for the
      // engine run.
      return PointerSlot(Store.AsciiTexts.emplace_back(Text).c_str());
    case ArgumentKind::WideText: {
      if (Null) {
        return 0;
      }
      // One CHAR16 per byte: 8-bit output keeps each character's low byte, so the text comes
      // back exactly as given.
      std::u16string &Wide = Store.WideTexts.emplace_back();
      for (unsigned char Byte : Text) {
        Wide.push_back((char16_t)Byte);
      }
      return PointerSlot(Wide.c_str());
    }
    case ArgumentKind::Guid: {
      if (Null) {
        return 0;
      }
      std::optional<EFI_GUID> Guid = ParseGuid(Text);
      if (!Guid) {
        Problem = Use.Conversion + " needs a GUID as 8-4-4-4-12 hexadecimal digits, or null";
        return std::nullopt;
      }
      // %g and %t read a pointer, so the parsed value is kept in Store and only its address goes
      // in the slot.
      return PointerSlot(&Store.Guids.emplace_back(*Guid));
    }
    case ArgumentKind::Time: {
      if (Null) {
        return 0;
      }
      std::optional<EFI_TIME> Time = ParseTime(Text);
      if (!Time) {
        Problem = Use.Conversion + " needs a time as YYYY-MM-DDTHH:MM, or null";
        return std::nullopt;
      }
      return PointerSlot(&Store.Times.emplace_back(*Time));
    }
  }
  // Reached only for a kind value outside the enum; Problem is left empty then.
  return std::nullopt;
}

// Exit code 2 with no output, the bad-request result.
FormatCommandResult Refuse(std::string Error) { return {2, {}, std::move(Error)}; }

}  // namespace

FormatCommandResult RunFormat(const FormatRequest &Request) {
  // Checked before any argument is parsed, so an oversize --size is reported even when the
  // arguments are also wrong.
  if (Request.Size > FORMAT_LENGTH_LIMIT) {
    return Refuse("--size " + std::to_string(Request.Size) + ": the engine takes at most " +
                  std::to_string(FORMAT_LENGTH_LIMIT) + " characters");
  }

  std::vector<ArgumentUse> Uses = ScanFormat(Request.Format);
  ArgumentStore Store;
  std::vector<UINT64> Slots;
  // Arguments are matched to uses by position, and the first that fails ends the run; positions in
  // messages count from 1.
  for (size_t Position = 0; Position < Request.Arguments.size(); Position++) {
    const std::string &Text = Request.Arguments[Position];
    std::string Where = "argument " + std::to_string(Position + 1) + " ('" + Text + "'): ";
    if (Position >= Uses.size()) {
      return Refuse(Where + "no conversion takes it");
    }
    std::string Problem;
    std::optional<UINT64> Slot = MakeSlot(Uses[Position], Text, Store, Problem);
    if (!Slot) {
      return Refuse(Where + Problem);
    }
    Slots.push_back(*Slot);
  }
  // A shortfall is reported only once every given argument has fitted, and the message names the
  // first conversion left without one.
  if (Uses.size() > Request.Arguments.size()) {
    const ArgumentUse &Missing = Uses[Request.Arguments.size()];
    return Refuse("argument " + std::to_string(Request.Arguments.size() + 1) + ": missing, " + Missing.Conversion +
                  " needs one");
  }
  Slots.push_back(0);  // keeps the list valid when the format takes nothing

  // On x64 a variadic argument list is a pointer to consecutive 8-byte slots.
  VA_LIST Args = reinterpret_cast<VA_LIST>(Slots.data());
  if (Request.CountOnly) {
    // No buffer is passed in count-only mode; the returned length is printed in decimal with a
    // line feed.
    UINTN Length = DebugFormatMarker(NULL, Request.Size, FMT_COUNT_ONLY, Request.Format.c_str(), Args);
    return {0, std::to_string(Length) + "\n", {}};
  }
  // One element more than the Size passed to the engine; the output keeps only the first Length
  // characters, so nothing after them is printed.
  std::vector<CHAR8> Buffer(Request.Size + 1);
  UINTN Length = DebugFormatMarker(Buffer.data(), Request.Size, 0, Request.Format.c_str(), Args);
  return {0, std::string(Buffer.data(), Length), {}};
}

}  // namespace boardsim

void AddFormatCommand(CLI::App &App) {
  // Shared so the callback keeps the request alive after this function returns; CLI11 writes
  // parsed values straight into its fields.
  auto Request = std::make_shared<boardsim::FormatRequest>();
  CLI::App *Command = App.add_subcommand("format", "Render a debug format with the firmware's format engine");
  Command->add_option("--size", Request->Size, "Buffer size in characters, NUL included")->capture_default_str();
  Command->add_flag("--count-only", Request->CountOnly, "Print the length the output takes instead of the output");
  Command->add_option("format", Request->Format, "The format, as a firmware caller writes it")->required();
  Command->add_option("args", Request->Arguments,
                      "One per conversion or '*': integers (12, -3, 0x1F), %a/%s text or null, %g GUID "
                      "8-4-4-4-12, %t YYYY-MM-DDTHH:MM, %r number or EFI_ name, %c number");
  // On a bad request the message goes to stderr, and CLI::RuntimeError carries the exit code out
  // through CLI11 with nothing written to stdout.
  Command->callback([Request] {
    boardsim::FormatCommandResult Result = boardsim::RunFormat(*Request);
    if (Result.ExitCode != 0) {
      std::cerr << "format: " << Result.Error << "\n";
      throw CLI::RuntimeError(Result.ExitCode);
    }
    // write sends exactly Output.size() bytes, with no line feed added, so the rendered text
    // reaches stdout unchanged.
    std::cout.write(Result.Output.data(), (std::streamsize)Result.Output.size());
    std::cout.flush();
  });
}
