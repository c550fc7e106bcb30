// GUID text and the names the project knows: the standard protocols and PPIs and the board's own
// GUIDs come from the firmware's own list, the containers' GUIDs are named here.
#include <cstdio>

#include "Guids.h"
#include "ImageTools/FirmwareVolume.h"

namespace imagetools::fv {

namespace {

// Lays the fields out as the GUID sits in memory: Data1, Data2 and Data3 least significant byte
// first, Data4 as given. For example, Data1 0x11223344 fills Bytes[0..3] with 44 33 22 11, and
// Data2 0x5566 fills Bytes[4..5] with 66 55.
constexpr Guid FromFields(uint32_t Data1, uint16_t Data2, uint16_t Data3, std::array<uint8_t, 8> Data4) {
  Guid Value;
  for (unsigned Index = 0; Index < 4; Index++) {
    Value.Bytes[Index] = static_cast<uint8_t>(Data1 >> (8 * Index));
  }
  Value.Bytes[4] = static_cast<uint8_t>(Data2);
  Value.Bytes[5] = static_cast<uint8_t>(Data2 >> 8);
  Value.Bytes[6] = static_cast<uint8_t>(Data3);
  Value.Bytes[7] = static_cast<uint8_t>(Data3 >> 8);
  for (unsigned Index = 0; Index < 8; Index++) {
    Value.Bytes[8 + Index] = Data4[Index];
  }
  return Value;
}

// Goes through the field values rather than copying the struct's bytes, so the result does not
// depend on how the host lays out EFI_GUID.
constexpr Guid FromEfi(const EFI_GUID &Value) {
  return FromFields(Value.Data1, Value.Data2, Value.Data3,
                    {Value.Data4[0], Value.Data4[1], Value.Data4[2], Value.Data4[3], Value.Data4[4], Value.Data4[5], Value.Data4[6], Value.Data4[7]});
}

// GuidName returns the first entry whose value matches, so if two entries share a value, the
// earlier name wins.
struct NamedGuid {
  const char *Name;
  Guid Value;
};

// The name is the constant's own identifier, turned into a string, so lookups by name (Known,
// GuidFromText) must spell it exactly as in C.
#define NAMED(Constant) {#Constant, FromEfi(Constant)}

// Known and the five exported constants below look these entries up by their exact name text, so
// renaming an entry changes what those constants hold.
const NamedGuid KnownGuids[] = {
    NAMED(gEfiHobListGuid),
    NAMED(gEfiEventReadyToBootGuid),
    NAMED(gEfiDxeSmmReadyToLockProtocolGuid),
    NAMED(gEfiSmmBase2ProtocolGuid),
    NAMED(gEfiSmmAccess2ProtocolGuid),
    NAMED(gEfiSmmSxDispatch2ProtocolGuid),
    NAMED(gEfiSmmPowerButtonDispatch2ProtocolGuid),
    NAMED(gEfiSmmCommunicationProtocolGuid),
    NAMED(gEfiSmmStatusCodeProtocolGuid),
    NAMED(gPcdProtocolGuid),
    NAMED(gEfiVariableArchProtocolGuid),
    NAMED(gEfiVariableWriteArchProtocolGuid),
    NAMED(gPcdPpiGuid),
    NAMED(gEfiPeiSmbus2PpiGuid),
    NAMED(gEfiPeiReadOnlyVariable2PpiGuid),
    NAMED(gSetupVariableGuid),
    NAMED(gBoardServicesProtocolGuid),
    NAMED(gBoardNotifyTriggerProtocolGuid),
    NAMED(gSetupItemProtocolGuid),
    NAMED(gBoardRecordProtocolGuid),
    NAMED(gHeapBufferHobGuid),
    NAMED(gHeapListProtocolGuid),
    NAMED(gQorS3SaveCommGuid),
    NAMED(gSmmRuntimeTableGuid),
    NAMED(gChannelSetupPpiGuid),
    NAMED(gPlatformHooksPpiGuid),
    NAMED(gSmmStatusCodeAltProtocolGuid),
    NAMED(gPlatformPeiFileGuid),
    NAMED(gPlatformDxeFileGuid),
    NAMED(gPlatformSmmFileGuid),
    {"gEfiFirmwareFileSystem2Guid", FromFields(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3})},
    {"gEfiFirmwareFileSystem3Guid", FromFields(0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A})},
    {"gLzmaSectionGuid", FromFields(0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF})},
    {"gPeiAprioriFileNameGuid", FromFields(0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6})},
    {"gAprioriGuid", FromFields(0xFC510EE7, 0xFFDC, 0x11D4, {0xBD, 0x41, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81})},
};

#undef NAMED

// Returns the value 0 to 15 for a hex digit in either case, and -1 for anything else, which Parse
// treats as a failure.
int HexDigit(char Char) {
  if (Char >= '0' && Char <= '9') return Char - '0';
  if (Char >= 'a' && Char <= 'f') return Char - 'a' + 10;
  if (Char >= 'A' && Char <= 'F') return Char - 'A' + 10;
  return -1;
}

// Linear search by exact name. An unknown name gives a reference to a default-built Guid that
// lives for the whole program, not an error, so a misspelled name here goes unnoticed.
const Guid &Known(const char *Name) {
  for (const NamedGuid &Entry : KnownGuids) {
    if (std::string_view(Entry.Name) == Name) {
      return Entry.Value;
    }
  }
  static const Guid None;
  return None;
}

}  // namespace

// These are defined after KnownGuids in this file, so the table is filled before each of them is
// looked up.
const Guid gFileSystem2Guid = Known("gEfiFirmwareFileSystem2Guid");
const Guid gFileSystem3Guid = Known("gEfiFirmwareFileSystem3Guid");
const Guid gLzmaSectionGuid = Known("gLzmaSectionGuid");
const Guid gPeiAprioriGuid = Known("gPeiAprioriFileNameGuid");
const Guid gDxeAprioriGuid = Known("gAprioriGuid");

std::optional<Guid> Guid::Parse(std::string_view Text) {
  // Registry form: 8-4-4-4-12 hex digits; the first three groups are little-endian numbers.
  static constexpr int Groups[] = {8, 4, 4, 4, 12};
  // 32 hex digits and 4 hyphens make 36 characters. Checking the length first keeps every Text[At]
  // and Text[At + 1] below inside the string. Braces or other framing make the length wrong and
  // are rejected.
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::array<uint8_t, 16> Digits{};
  size_t At = 0;
  size_t Byte = 0;
  for (int Group = 0; Group < 5; Group++) {
    // The hyphen is checked only between groups, so the positions 8, 13, 18 and 23 must hold '-'.
    if (Group > 0 && Text[At++] != '-') {
      return std::nullopt;
    }
    for (int Index = 0; Index < Groups[Group]; Index += 2) {
      int High = HexDigit(Text[At]);
      int Low = HexDigit(Text[At + 1]);
      if (High < 0 || Low < 0) {
        return std::nullopt;
      }
      Digits[Byte++] = static_cast<uint8_t>(High << 4 | Low);
      At += 2;
    }
  }
  Guid Value;
  // Digits holds the bytes in text order. Order swaps the first three groups into memory order:
  // "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE
  // FF.
  static constexpr int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int Index = 0; Index < 16; Index++) {
    Value.Bytes[Index] = Digits[Order[Index]];
  }
  return Value;
}

// Bytes past the end of the span read as 0 instead of failing, so a GUID cut off by the end of the
// data comes back with a zero tail. A caller that must tell these cases apart checks the range
// itself.
Guid Guid::At(std::span<const uint8_t> Bytes, uint64_t Offset) {
  Guid Value;
  for (unsigned Index = 0; Index < 16; Index++) {
    Value.Bytes[Index] = Offset + Index < Bytes.size() ? Bytes[Offset + Index] : 0;
  }
  return Value;
}

// The inverse of Parse, always in upper case. Parse accepts either case, so Text(Parse(s)) is s in
// upper case. The 40-byte buffer holds the 36 characters and the NUL.
std::string Guid::Text() const {
  const auto &B = Bytes;
  char Out[40];
  std::snprintf(Out, sizeof(Out), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3], B[2], B[1], B[0], B[5],
                B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  return Out;
}

// Returns an empty string for a value that is not in the table.
std::string GuidName(const Guid &Value) {
  for (const NamedGuid &Entry : KnownGuids) {
    if (Entry.Value == Value) {
      return Entry.Name;
    }
  }
  return "";
}

// The registry form is tried first. Any other text must equal a table name exactly, including
// case.
std::optional<Guid> GuidFromText(std::string_view Text) {
  if (auto Value = Guid::Parse(Text)) {
    return Value;
  }
  for (const NamedGuid &Entry : KnownGuids) {
    if (Text == Entry.Name) {
      return Entry.Value;
    }
  }
  return std::nullopt;
}

// A known value gives "name (XXXXXXXX-XXXX-...)"; an unknown one gives only the registry text.
std::string GuidLabel(const Guid &Value) {
  std::string Name = GuidName(Value);
  return Name.empty() ? Value.Text() : Name + " (" + Value.Text() + ")";
}

}  // namespace imagetools::fv
