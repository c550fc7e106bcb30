// `faults`: firmware service calls that fail with a given status.
#include <algorithm>

#include "../Sections.h"

namespace emu::scenario {
namespace {

// Pairs a status name with its 64-bit value.
struct StatusName {
  std::string_view Name;
  uint64_t Value;
};

// The top bit is set in error statuses and clear in success and warnings. For example,
// EFI_DEVICE_ERROR is kError | 7 = 0x8000000000000007.
constexpr uint64_t kError = 1ull << 63;

// Names are compared exactly, case included, by a linear scan in ReadStatus.
constexpr StatusName kStatusNames[] = {
    {"EFI_SUCCESS", 0},
    {"EFI_LOAD_ERROR", kError | 1},
    {"EFI_INVALID_PARAMETER", kError | 2},
    {"EFI_UNSUPPORTED", kError | 3},
    {"EFI_BAD_BUFFER_SIZE", kError | 4},
    {"EFI_BUFFER_TOO_SMALL", kError | 5},
    {"EFI_NOT_READY", kError | 6},
    {"EFI_DEVICE_ERROR", kError | 7},
    {"EFI_WRITE_PROTECTED", kError | 8},
    {"EFI_OUT_OF_RESOURCES", kError | 9},
    {"EFI_VOLUME_CORRUPTED", kError | 10},
    {"EFI_VOLUME_FULL", kError | 11},
    {"EFI_NO_MEDIA", kError | 12},
    {"EFI_MEDIA_CHANGED", kError | 13},
    {"EFI_NOT_FOUND", kError | 14},
    {"EFI_ACCESS_DENIED", kError | 15},
    {"EFI_NO_RESPONSE", kError | 16},
    {"EFI_NO_MAPPING", kError | 17},
    {"EFI_TIMEOUT", kError | 18},
    {"EFI_NOT_STARTED", kError | 19},
    {"EFI_ALREADY_STARTED", kError | 20},
    {"EFI_ABORTED", kError | 21},
    {"EFI_ICMP_ERROR", kError | 22},
    {"EFI_TFTP_ERROR", kError | 23},
    {"EFI_PROTOCOL_ERROR", kError | 24},
    {"EFI_INCOMPATIBLE_VERSION", kError | 25},
    {"EFI_SECURITY_VIOLATION", kError | 26},
    {"EFI_CRC_ERROR", kError | 27},
    {"EFI_END_OF_MEDIA", kError | 28},
    {"EFI_END_OF_FILE", kError | 31},
    {"EFI_INVALID_LANGUAGE", kError | 32},
    {"EFI_COMPROMISED_DATA", kError | 33},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", 4},
    {"EFI_WARN_STALE_DATA", 5},
};

// A string is first looked up as a status name. If it is not a name, it must parse as a number, or
// the status-specific message is raised; so "EFI_NOTFOUND" fails here. Numbers and numeric strings
// are then read with Unsigned over the full 64-bit range.
uint64_t ReadStatus(const Node &N) {
  if (N.Value().is_string()) {
    const auto &Text = N.Value().get_ref<const std::string &>();
    for (const auto &S : kStatusNames)
      if (Text == S.Name) return S.Value;
    if (!ParseUnsignedText(Text, ~0ull)) N.Fail("unknown status " + Json(Text).dump() + " (expected an EFI_ name or a number)");
  }
  return N.Unsigned(~0ull);
}

// Returns the name only if it is in Known exactly. Otherwise the message suggests the nearest
// known name, so "AllocPool" gets "AllocatePool".
std::string ReadKnownName(const Node &N, const std::vector<std::string> &Known, const char *What) {
  std::string Name = N.Text();
  if (std::find(Known.begin(), Known.end(), Name) != Known.end()) return Name;
  std::vector<std::string_view> Views(Known.begin(), Known.end());
  std::string Message = std::string("unknown ") + What + " " + Json(Name).dump();
  if (auto Near = NearestName(Name, Views)) Message += " (did you mean \"" + std::string(*Near) + "\"?)";
  N.Fail(Message);
}

}  // namespace

// Each entry adds its own fault in list order; entries are never merged.
void ApplyFaults(const Node &Section, Scenario &Target) {
  Section.ExpectArray();
  for (size_t I = 0; I < Section.Value().size(); ++I) {
    Node Entry = Section.Element(I);
    Fields F(Entry, {"service", "call", "status", "caller"});
    FaultSpec Fault;
    auto Service = F.Get("service");
    if (!Service) Entry.Fail("missing field \"service\"");
    // The service is required and must be one of FaultableServices().
    Fault.Service = ReadKnownName(*Service, FaultableServices(), "service");
    if (auto Call = F.Get("call")) {
      bool Every = Call->Value().is_string() && Call->Value().get_ref<const std::string &>() == "every";
      // "every" is stored as 0, which is why an explicit call number must be at least 1.
      Fault.Call = Every ? 0 : uint32_t(Call->UnsignedIn(1, 0xFFFFFFFF));
    }
    auto Status = F.Get("status");
    if (!Status) Entry.Fail("missing field \"status\"");
    Fault.Status = ReadStatus(*Status);
    // The caller is optional and must name an image from ModuleNames().
    if (auto Caller = F.Get("caller")) Fault.Caller = ReadKnownName(*Caller, ModuleNames(), "image");
    Target.Faults.push_back(Fault);
  }
}

}  // namespace emu::scenario
