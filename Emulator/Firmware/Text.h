// Small renderings shared by the firmware faces' trace texts and reports.
#pragma once
#include <cstdint>
#include <string>

#include "Base.h"

namespace emu {

std::string Hex(uint64_t Value);
// "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA", or the raw value in hex for an unnamed status.
std::string StatusName(EFI_STATUS Status);
// Registry format: "6B588D7C-C72E-4A78-8858-77E1DA8FC7F7".
std::string GuidText(const EFI_GUID &Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
// The GUID's name for traces ("gPcdProtocolGuid") when it is one this system knows or one
// registered with NameGuid, otherwise GuidText. A null pointer renders as "(null)".
std::string GuidName(const EFI_GUID *Guid);
void NameGuid(const EFI_GUID &Guid, const std::string &Name);
// A NUL-terminated UCS-2 string from module memory, read up to MaxLength characters, rendered as
// UTF-8 for the trace ("Setup"); characters outside ASCII appear as \uXXXX.
std::string WideText(const CHAR16 *Text, size_t MaxLength = 1024);

}  // namespace emu
