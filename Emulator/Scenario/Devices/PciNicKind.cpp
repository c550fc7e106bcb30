// "pci-nic": an onboard network controller: its MAC address and, optionally, its Vital Product
// Data, given as raw bytes or as a keyword list that is laid out as a PCI VPD image.
#include <algorithm>
#include <cctype>

#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

constexpr uint8_t kVpdCapabilityId = 3;
constexpr uint8_t kDefaultVpdCapabilityOffset = 0x50;
constexpr size_t kVpdAddressSpace = 0x8000;  // 15-bit VPD address

std::array<uint8_t, 6> ReadMac(const Node &N) {
  const std::string Expected = "expected a MAC address like \"02:00:00:00:01:01\"";
  if (!N.Value().is_string()) N.Fail(Expected);
  std::string Digits;
  for (char C : N.Value().get_ref<const std::string &>())
    if (C != ':' && C != '-') Digits += C;
  if (Digits.size() != 12 || !std::all_of(Digits.begin(), Digits.end(), [](char C) { return std::isxdigit(uint8_t(C)); }))
    N.Fail(Expected);
  std::array<uint8_t, 6> Mac{};
  for (size_t I = 0; I < 6; ++I) Mac[I] = uint8_t(std::stoul(Digits.substr(2 * I, 2), nullptr, 16));
  return Mac;
}

void PutTag(std::vector<uint8_t> &Image, uint8_t Tag, const std::vector<uint8_t> &Body) {
  Image.push_back(Tag);
  Image.push_back(uint8_t(Body.size()));
  Image.push_back(uint8_t(Body.size() >> 8));
  Image.insert(Image.end(), Body.begin(), Body.end());
}

// A well-formed PCI VPD image: identifier string, a VPD-R resource holding the keywords and the
// "RV" checksum keyword, and the end tag.
std::vector<uint8_t> LayOutKeywords(const Node &Keywords, const std::string &Identifier) {
  Keywords.ExpectArray();
  std::vector<uint8_t> Body;
  for (size_t I = 0; I < Keywords.Value().size(); ++I) {
    Node Entry = Keywords.Element(I);
    Fields K(Entry, {"keyword", "text", "hex", "length"});
    auto Name = K.Get("keyword");
    if (!Name) Entry.Fail("missing field \"keyword\"");
    std::string Keyword = Name->Text();
    if (Keyword.size() != 2) Name->Fail("expected a two-character keyword like \"V2\"");
    auto Text = K.Get("text");
    auto Hex = K.Get("hex");
    if (bool(Text) == bool(Hex)) Entry.Fail("give either \"text\" or \"hex\"");
    std::vector<uint8_t> Data;
    if (Text) {
      std::string S = Text->Text();
      Data.assign(S.begin(), S.end());
    } else {
      Data = Hex->HexBytes();
    }
    if (Data.size() > 255) Entry.Fail("keyword data longer than 255 bytes");
    uint8_t Length = uint8_t(Data.size());
    K.Read("length", Length);  // a length byte that disagrees with the data, for malformed VPD
    Body.push_back(uint8_t(Keyword[0]));
    Body.push_back(uint8_t(Keyword[1]));
    Body.push_back(Length);
    Body.insert(Body.end(), Data.begin(), Data.end());
  }
  std::vector<uint8_t> Image;
  PutTag(Image, 0x82, std::vector<uint8_t>(Identifier.begin(), Identifier.end()));
  // VPD-R: the keywords, then "RV" with one checksum byte that makes all bytes so far sum to 0.
  Body.insert(Body.end(), {'R', 'V', 1, 0});
  PutTag(Image, 0x90, Body);
  uint8_t Sum = 0;
  for (uint8_t B : Image) Sum = uint8_t(Sum + B);
  Image.back() = uint8_t(-Sum);
  Image.push_back(0x78);
  return Image;
}

VpdSpec ReadVpd(const Node &N) {
  Fields F(N, {"hex", "keywords", "identifier", "completion"});
  VpdSpec Vpd;
  auto Hex = F.Get("hex");
  auto Keywords = F.Get("keywords");
  if (bool(Hex) == bool(Keywords)) N.Fail("give either \"hex\" or \"keywords\"");
  if (Hex) {
    if (F.Has("identifier")) N.Fail("\"identifier\" belongs to a keyword list");
    Vpd.Image = Hex->HexBytes();
  } else {
    std::string Identifier = "Onboard NIC";
    F.Read("identifier", Identifier);
    Vpd.Image = LayOutKeywords(*Keywords, Identifier);
  }
  if (Vpd.Image.size() > kVpdAddressSpace) N.Fail("VPD image larger than the 32768-byte VPD address space");
  if (auto C = F.Get("completion")) Vpd.Completion = ReadReadyScript(*C);
  return Vpd;
}

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Nic = std::get<PciNicSpec>(Config);
  ApplyPciFunction(F, Nic.Pci);
  if (auto Mac = F.Get("mac")) Nic.Mac = ReadMac(*Mac);
  if (auto V = F.Get("vpd")) {
    if (V->Value().is_null()) {
      Nic.Vpd.reset();
    } else {
      Nic.Vpd = ReadVpd(*V);
      // VPD is reached through its capability; give the function one unless the scenario
      // placed it itself.
      bool HasVpdCapability = std::any_of(Nic.Pci.Capabilities.begin(), Nic.Pci.Capabilities.end(),
                                          [](const PciCapabilitySpec &C) { return C.Id == kVpdCapabilityId; });
      if (!HasVpdCapability && !F.Has("capabilities"))
        Nic.Pci.Capabilities.push_back(PciCapabilitySpec{kVpdCapabilityId, kDefaultVpdCapabilityOffset, {}});
    }
  }
}

}  // namespace

const DeviceKind kPciNicKind = {"pci-nic",
                                PciFields({"mac", "vpd"}),
                                {"bus", "device", "function"},
                                [] { return DeviceConfig{PciNicSpec{}}; },
                                Apply};

}  // namespace emu::scenario
