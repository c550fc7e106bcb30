// `variables`: the variable store. Each entry changes the variable of the same name and GUID
// (the typical board has `Setup`), adds a new one, or removes one with "absent": true.
#include <algorithm>

#include "../Sections.h"

namespace emu::scenario {
namespace {

// UTF-8 text (already validated by the JSON reader) as UTF-16 code units.
std::u16string Utf16(const std::string &Text) {
  // The lead byte sets the sequence length, and each continuation byte adds six bits. Code points
  // of 0x10000 and above become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives
  // 0xD83D and then 0xDE00.
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    unsigned char Lead = Text[I];
    uint32_t Code;
    size_t Length;
    if (Lead < 0x80) {
      Code = Lead, Length = 1;
    } else if (Lead < 0xE0) {
      Code = Lead & 0x1F, Length = 2;
    } else if (Lead < 0xF0) {
      Code = Lead & 0x0F, Length = 3;
    } else {
      Code = Lead & 0x07, Length = 4;
    }
    // The bound stops at the end of the text if the last sequence is cut short.
    for (size_t K = 1; K < Length && I + K < Text.size(); ++K) Code = Code << 6 | (Text[I + K] & 0x3F);
    I += Length;
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Out.push_back(char16_t(0xD800 | Code >> 10));
      Out.push_back(char16_t(0xDC00 | (Code & 0x3FF)));
    } else {
      Out.push_back(char16_t(Code));
    }
  }
  return Out;
}

}  // namespace

// Entries match an existing variable by name and GUID together; a different GUID makes a separate
// variable.
void ApplyVariables(const Node &Section, Scenario &Target) {
  Section.ExpectArray();
  for (size_t I = 0; I < Section.Value().size(); ++I) {
    Node Entry = Section.Element(I);
    Fields F(Entry, {"name", "guid", "attributes", "data", "absent"});
    auto NameNode = F.Get("name");
    if (!NameNode) Entry.Fail("missing field \"name\"");
    std::string Name = NameNode->Text();
    if (Name.empty()) NameNode->Fail("expected a non-empty variable name");

    VariableSpec Wanted;
    Wanted.Name = Utf16(Name);
    // Without "guid", the entry refers to the Setup variable's GUID.
    Wanted.VendorGuid = SetupVariableGuid();
    if (auto G = F.Get("guid")) Wanted.VendorGuid = G->GuidValue();

    auto Existing = std::find_if(Target.Variables.begin(), Target.Variables.end(), [&](const VariableSpec &V) {
      return V.Name == Wanted.Name && V.VendorGuid == Wanted.VendorGuid;
    });

    bool Absent = false;
    F.Read("absent", Absent);
    if (Absent) {
      // A removal may carry no data or attributes, and it must name an existing variable.
      if (F.Has("data") || F.Has("attributes")) Entry.Fail("an absent variable has no data or attributes");
      if (Existing == Target.Variables.end()) NameNode->Fail("no variable " + Json(Name).dump() + " to remove");
      Target.Variables.erase(Existing);
      continue;
    }

    if (Existing == Target.Variables.end()) {
      // A new variable needs data; attributes keep their default when missing.
      if (!F.Has("data")) Entry.Fail("missing field \"data\" (a new variable needs its contents)");
      Existing = Target.Variables.insert(Target.Variables.end(), Wanted);
    }
    F.Read("attributes", Existing->Attributes);
    // ReadData gets the current bytes as its base, so {"bytes": {"1339": 1}} changes one byte of
    // Setup and keeps its 1351-byte length.
    if (auto D = F.Get("data")) Existing->Data = ReadData(*D, Existing->Data);
  }
}

}  // namespace emu::scenario
