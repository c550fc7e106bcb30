// `pcds`: the dynamic PCD database, by token number. A bare value changes a declared token;
// {"type", "value"} declares or retypes one; null removes it from the database.
#include "../Sections.h"

namespace emu::scenario {
namespace {

// This string value marks a u64 token as holding the comm buffer address instead of a number.
constexpr std::string_view kCommBuffer = "comm-buffer";

// Gives the largest value each type accepts. Bool allows 1, so a bool token also takes 0 or 1 as a
// number.
uint64_t MaxOf(PcdType Type) {
  switch (Type) {
    case PcdType::U8: return 0xFF;
    case PcdType::U16: return 0xFFFF;
    case PcdType::U32: return 0xFFFFFFFF;
    case PcdType::U64:
    case PcdType::Ptr: return ~0ull;
    case PcdType::Bool: return 1;
  }
  return 0;
}

// A comm-buffer value stores 0 with the flag set. Any other value clears the flag, so writing a
// number to such a token turns the marker off.
void ReadValue(const Node &N, PcdEntry &Entry) {
  if (N.Value().is_string() && N.Value().get_ref<const std::string &>() == kCommBuffer) {
    if (Entry.Type != PcdType::U64) N.Fail("\"comm-buffer\" is an address: the token must be u64");
    Entry.CommBuffer = true;
    Entry.Value = 0;
    return;
  }
  Entry.CommBuffer = false;
  if (Entry.Type == PcdType::Bool && N.Value().is_boolean()) {
    Entry.Value = N.Boolean();
    return;
  }
  Entry.Value = N.Unsigned(MaxOf(Entry.Type));
}

}  // namespace

// Token keys may be written in decimal or in hex, as in "0x200".
void ApplyPcds(const Node &Section, Scenario &Target) {
  Section.ExpectObject();
  for (const auto &[Key, Value] : Section.Value().items()) {
    Node Entry = Section.Member(Key);
    auto Token = ParseUnsignedText(Key, 0xFFFFFFFF);
    if (!Token) Entry.Fail("expected a token number " + RangeText(0, 0xFFFFFFFF) + " as the key");
    if (Value.is_null()) {
      Target.Pcds.erase(uint32_t(*Token));
      continue;
    }
    auto Declared = Target.Pcds.find(uint32_t(*Token));
    // A bare value keeps the declared type, so {"413": 15} stays U32.
    if (!Value.is_object()) {
      if (Declared == Target.Pcds.end())
        Entry.Fail("token " + std::to_string(*Token) + " is not declared: give {\"type\": ..., \"value\": ...}");
      ReadValue(Entry, Declared->second);
      continue;
    }
    Fields F(Entry, {"type", "value"});
    auto TypeNode = F.Get("type");
    if (!TypeNode) Entry.Fail("missing field \"type\"");
    PcdEntry New;
    New.Type = TypeNode->Choice<PcdType>(
        {{"u8", PcdType::U8}, {"u16", PcdType::U16}, {"u32", PcdType::U32}, {"u64", PcdType::U64}, {"bool", PcdType::Bool}});
    // "value" is optional; when missing, the new entry keeps PcdEntry's default value.
    if (auto V = F.Get("value")) ReadValue(*V, New);
    // The whole entry is replaced, so retyping a token drops its old value and comm-buffer flag.
    Target.Pcds[uint32_t(*Token)] = New;
  }
}

}  // namespace emu::scenario
