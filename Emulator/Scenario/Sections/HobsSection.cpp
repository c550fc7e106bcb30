// `hobs`: the HOB list handed to the DXE phase, in order (the end-of-list HOB follows the last).
#include "../Sections.h"

namespace emu::scenario {
namespace {

// The fixed sizes of the generic, GUID and heap-buffer HOB headers. The default HobLength is the
// header size plus the data length.
constexpr uint32_t kGenericHeaderSize = 8;
constexpr uint32_t kGuidHobHeaderSize = 24;
constexpr uint32_t kHeapBufferHobHeaderSize = 40;

// HobLength is 16 bits: the default length must fit, and an override must at least cover the
// generic header so that the list can still be laid out.
std::optional<uint16_t> ReadLength(const Fields &F, const Node &Entry, size_t DefaultLength) {
  // An override is taken as given down to the generic header size. It is not checked against the
  // data length, and 4, for example, is refused.
  if (auto L = F.Get("hobLength")) return uint16_t(L->UnsignedIn(kGenericHeaderSize, 0xFFFF));
  // nullopt means the length is computed from the data later. Raw data of 65528 bytes, for
  // example, gives 8 + 65528 = 65536 and fails.
  if (DefaultLength > 0xFFFF) Entry.Fail("data too large for one HOB (HobLength is 16 bits)");
  return std::nullopt;
}

// A HOB without "data" gets empty data.
std::vector<uint8_t> Data(const Fields &F) {
  if (auto D = F.Get("data")) return ReadData(*D);
  return {};
}

HobSpec ReadHeapBuffer(const Node &Entry) {
  Fields F(Entry, {"type", "handle", "memoryClass", "handOff", "signature", "data", "sizeField", "hobLength"});
  HeapBufferHobSpec Hob;
  // handle is required; memoryClass and handOff keep their defaults when missing.
  if (!F.Has("handle")) Entry.Fail("missing field \"handle\"");
  F.Read("handle", Hob.Handle);
  F.Read("memoryClass", Hob.MemoryClass);
  F.Read("handOff", Hob.HandOff);
  if (auto S = F.Get("signature")) {
    // A four-character string is packed with its first character in the low byte, so "ABCD"
    // becomes 0x44434241. Any other value, numeric strings included, is read as a number.
    if (S->Value().is_string() && S->Value().get_ref<const std::string &>().size() == 4) {
      const auto &Text = S->Value().get_ref<const std::string &>();
      Hob.Signature = uint32_t(uint8_t(Text[0])) | uint32_t(uint8_t(Text[1])) << 8 |
                      uint32_t(uint8_t(Text[2])) << 16 | uint32_t(uint8_t(Text[3])) << 24;
    } else {
      Hob.Signature = uint32_t(S->Unsigned(0xFFFFFFFF));
    }
  }
  Hob.Data = Data(F);
  F.Read("sizeField", Hob.SizeField);
  Hob.HobLength = ReadLength(F, Entry, kHeapBufferHobHeaderSize + Hob.Data.size());
  return Hob;
}

HobSpec ReadGuid(const Node &Entry) {
  Fields F(Entry, {"type", "name", "data", "hobLength"});
  GuidHobSpec Hob;
  auto Name = F.Get("name");
  if (!Name) Entry.Fail("missing field \"name\"");
  Hob.Name = Name->GuidValue();
  Hob.Data = Data(F);
  Hob.HobLength = ReadLength(F, Entry, kGuidHobHeaderSize + Hob.Data.size());
  return Hob;
}

// A memory HOB has no required fields and no length override.
HobSpec ReadMemory(const Node &Entry) {
  Fields F(Entry, {"type", "base", "length", "memoryType"});
  MemoryHobSpec Hob;
  F.Read("base", Hob.Base);
  F.Read("length", Hob.Length);
  F.Read("memoryType", Hob.MemoryType);
  return Hob;
}

HobSpec ReadRaw(const Node &Entry) {
  Fields F(Entry, {"type", "hobType", "data", "hobLength"});
  RawHobSpec Hob;
  if (!F.Has("hobType")) Entry.Fail("missing field \"hobType\"");
  F.Read("hobType", Hob.HobType);
  Hob.Data = Data(F);
  Hob.HobLength = ReadLength(F, Entry, kGenericHeaderSize + Hob.Data.size());
  return Hob;
}

}  // namespace

// HOBs are appended in input order. The type field is checked for presence first so that a missing
// type gets its own message, and Choice then picks the reader for the type.
void ApplyHobs(const Node &Section, Scenario &Target) {
  Section.ExpectArray();
  for (size_t I = 0; I < Section.Value().size(); ++I) {
    Node Entry = Section.Element(I);
    Entry.ExpectObject();
    if (!Entry.Value().contains("type")) Entry.Fail("missing field \"type\"");
    using Reader = HobSpec (*)(const Node &);
    Reader Read = Entry.Member("type").Choice<Reader>(
        {{"heap-buffer", ReadHeapBuffer}, {"guid", ReadGuid}, {"memory", ReadMemory}, {"raw", ReadRaw}});
    Target.Hobs.push_back(Read(Entry));
  }
}

}  // namespace emu::scenario
