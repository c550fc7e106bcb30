//
// Status texts: success and the warnings by their value 0-5, errors by their code 1-33 (the
// value with its top bit cleared).
//
#include "StatusText.h"

namespace {

// Warnings is indexed by the status value itself, so index 0 is success; Errors is indexed by the
// code left once the top bit is cleared, 34 slots for codes 0 to 33.
struct STATUS_TEXT_TABLE {
  CONST CHAR8 *Warnings[6];
  CONST CHAR8 *Errors[34];
};

constinit CONST STATUS_TEXT_TABLE StatusTextTable = {
  {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
  },
  {
    NULL,  // error code 0 has no name
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
  },
};

constexpr UINT64 STATUS_ERROR_BIT = 1ULL << 63;

}  // namespace

CONST CHAR8 *EFIAPI StatusText(EFI_STATUS Status) {
  UINT64 Value = Status;
  if ((Value & STATUS_ERROR_BIT) != 0) {
    UINT64 Code = Value & ~STATUS_ERROR_BIT;
    // Example: 0x8000000000000002 clears to code 2 and gives "Invalid Parameter"; code 0 hits its
    // NULL slot and code 34 or above gives NULL, so the engine shows hexadecimal instead.
    return Code < sizeof(StatusTextTable.Errors) / sizeof(StatusTextTable.Errors[0]) ? StatusTextTable.Errors[Code] : NULL;
  }
  // A value without the error bit but above 5, such as 6, has no text.
  return Value < sizeof(StatusTextTable.Warnings) / sizeof(StatusTextTable.Warnings[0]) ? StatusTextTable.Warnings[Value] : NULL;
}
