/*
 * Formats firmware values as trace text: hex numbers, EFI status names, GUIDs in 8-4-4-4-12 form,
 * and CHAR16 strings with non-printable characters escaped. GUID names come from a table built on
 * first use that NameGuid can extend. PutHexDigits writes digits backward from a given end, and
 * Hex and GuidText both use it to fill fixed local buffers.
 */
#include "Firmware/Text.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "Guids.h"

namespace emu {

namespace {

// Digits hexadecimal digits of Value ending just before End, from the given digit set.
void PutHexDigits(char *End, uint64_t Value, size_t Digits, const char *Set) {
  // Writes backward from End, lowest nibble first, filling exactly Digits characters and dropping
  // any higher bits. Nothing checks that End minus Digits stays inside the buffer.
  for (size_t Index = 0; Index < Digits; Index++) {
    *--End = Set[Value & 0xF];
    Value >>= 4;
  }
}

constexpr const char *kLowerDigits = "0123456789abcdef";
constexpr const char *kUpperDigits = "0123456789ABCDEF";

}  // namespace

// Built by hand rather than by snprintf: a boot's trace formats thousands of these.
std::string Hex(uint64_t Value) {
  // Counts significant nibbles, at least one so zero prints as 0x0; for example, 0x10F has 3
  // nibbles and gives "0x10f". The cap of 16 keeps every shift below 64, and the 18-byte buffer
  // holds "0x" plus 16 digits.
  size_t Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  char Buffer[18] = {'0', 'x'};
  PutHexDigits(Buffer + 2 + Digits, Value, Digits, kLowerDigits);
  return std::string(Buffer, 2 + Digits);
}

std::string StatusName(EFI_STATUS Status) {
  static const char *const Errors[] = {
      nullptr,                  "EFI_LOAD_ERROR",         "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",    "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",    "EFI_OUT_OF_RESOURCES",   "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",           "EFI_MEDIA_CHANGED",      "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",        "EFI_NO_MAPPING",         "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",    "EFI_ABORTED",            "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",     "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",       nullptr,                  nullptr,                 "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",   "EFI_COMPROMISED_DATA"};
  static const char *const Warnings[] = {"EFI_SUCCESS",           "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL", "EFI_WARN_STALE_DATA"};
  // Error codes have MAX_BIT set; clearing it gives the index into Errors, where null entries have
  // no name. Non-error values index Warnings. Anything without a name falls back to the hex of the
  // full status.
  if (EFI_ERROR(Status)) {
    const EFI_STATUS Code = Status & ~MAX_BIT;
    if (Code < sizeof(Errors) / sizeof(Errors[0]) && Errors[Code] != nullptr) {
      return Errors[Code];
    }
  } else if (Status < sizeof(Warnings) / sizeof(Warnings[0])) {
    return Warnings[Status];
  }
  return Hex(Status);
}

std::string GuidText(const EFI_GUID &Guid) {
  // 8-4-4-4-12 uppercase digits: Data1, Data2, Data3, then the bytes of Data4.
  char Text[36];
  PutHexDigits(Text + 8, Guid.Data1, 8, kUpperDigits);
  Text[8] = '-';
  PutHexDigits(Text + 13, Guid.Data2, 4, kUpperDigits);
  Text[13] = '-';
  PutHexDigits(Text + 18, Guid.Data3, 4, kUpperDigits);
  Text[18] = '-';
  char *At = Text + 19;
  // Data4's first two bytes form the fourth group and its last six the fifth, so the dash goes
  // before the third byte.
  for (size_t Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      *At++ = '-';
    }
    PutHexDigits(At + 2, Guid.Data4[Index], 2, kUpperDigits);
    At += 2;
  }
  return std::string(Text, sizeof(Text));
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

namespace {

std::map<std::string, std::string> &GuidNames() {
  // A function-local static builds the table once, on first use, before any lookup. Keys are
  // GuidText strings, so lookups compare text rather than structs.
  static std::map<std::string, std::string> Names = [] {
    std::map<std::string, std::string> Known;
    auto Add = [&](const EFI_GUID &Guid, const char *Name) { Known[GuidText(Guid)] = Name; };
#define EMU_KNOWN_GUID(Name) Add(Name, #Name)
    EMU_KNOWN_GUID(gEfiHobListGuid);
    EMU_KNOWN_GUID(gEfiEventReadyToBootGuid);
    EMU_KNOWN_GUID(gEfiDxeSmmReadyToLockProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmBase2ProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmAccess2ProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmSxDispatch2ProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmPowerButtonDispatch2ProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmCommunicationProtocolGuid);
    EMU_KNOWN_GUID(gEfiSmmStatusCodeProtocolGuid);
    EMU_KNOWN_GUID(gPcdProtocolGuid);
    EMU_KNOWN_GUID(gPcdPpiGuid);
    EMU_KNOWN_GUID(gEfiPeiSmbus2PpiGuid);
    EMU_KNOWN_GUID(gEfiPeiReadOnlyVariable2PpiGuid);
    EMU_KNOWN_GUID(gSetupVariableGuid);
    EMU_KNOWN_GUID(gBoardServicesProtocolGuid);
    EMU_KNOWN_GUID(gBoardNotifyTriggerProtocolGuid);
    EMU_KNOWN_GUID(gSetupItemProtocolGuid);
    EMU_KNOWN_GUID(gBoardRecordProtocolGuid);
    EMU_KNOWN_GUID(gHeapBufferHobGuid);
    EMU_KNOWN_GUID(gHeapListProtocolGuid);
    EMU_KNOWN_GUID(gQorS3SaveCommGuid);
    EMU_KNOWN_GUID(gSmmRuntimeTableGuid);
    EMU_KNOWN_GUID(gChannelSetupPpiGuid);
    EMU_KNOWN_GUID(gPlatformHooksPpiGuid);
    EMU_KNOWN_GUID(gSmmStatusCodeAltProtocolGuid);
#undef EMU_KNOWN_GUID
    return Known;
  }();
  return Names;
}

}  // namespace

std::string GuidName(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return "(null)";
  }
  const std::string Text = GuidText(*Guid);
  auto It = GuidNames().find(Text);
  // A GUID with no name falls back to its text form.
  return It != GuidNames().end() ? It->second : Text;
}

// Adds or replaces the name for a GUID; later GuidName calls return it.
void NameGuid(const EFI_GUID &Guid, const std::string &Name) { GuidNames()[GuidText(Guid)] = Name; }

std::string WideText(const CHAR16 *Text, size_t MaxLength) {
  if (Text == nullptr) {
    return "(null)";
  }
  std::string Out;
  for (size_t Index = 0; Index < MaxLength && Text[Index] != 0; Index++) {
    const CHAR16 C = Text[Index];
    if (C >= 0x20 && C < 0x7F) {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      // The 8-byte buffer holds the backslash, the u, four hex digits and the terminator, and a
      // CHAR16 never needs more than four digits.
      std::snprintf(Buffer, sizeof(Buffer), "\\u%04X", static_cast<unsigned>(C));
      Out += Buffer;
    }
  }
  return Out;
}

}  // namespace emu
