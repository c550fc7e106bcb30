/*
 * Reads scenario JSON through two types. Node pairs a value with its path, so every error names
 * where it arose. Fields rejects keys a reader does not know and suggests the nearest known one.
 * The free helpers parse unsigned text, format ranges, build member paths and read byte data, and
 * every failure goes through Node::Fail, which throws a ScenarioError carrying the path.
 */
#include "JsonNode.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ScenarioParser.h"

namespace emu::scenario {
namespace {

bool IsIdentifier(std::string_view Name) {
  // Such names appear bare in paths; anything else, such as a key starting with a digit, is
  // quoted.
  if (Name.empty() || std::isdigit(static_cast<unsigned char>(Name[0]))) return false;
  return std::all_of(Name.begin(), Name.end(), [](char C) {
    return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '-';
  });
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A case-insensitive Levenshtein distance kept in one row, where Diagonal holds the previous row's
// value at J-1 before it is overwritten. For example, "bsae" and "Base" are 2 apart, by two
// substitutions.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      size_t Above = Row[J];
      size_t Cost = std::tolower(static_cast<unsigned char>(A[I - 1])) ==
                            std::tolower(static_cast<unsigned char>(B[J - 1]))
                        ? 0
                        : 1;
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + Cost});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

}  // namespace

std::string MemberPath(const std::string &Path, std::string_view Name) {
  // For example, path "devices[0]" with key "0x10" gives devices[0]."0x10", while key "bar0" gives
  // devices[0].bar0.
  std::string Step = IsIdentifier(Name) ? std::string(Name) : Json(std::string(Name)).dump();
  return Path.empty() ? Step : Path + "." + Step;
}

Node Node::Member(std::string_view Name) const {
  return Node(mValue->at(std::string(Name)), MemberPath(mPath, Name));
}

Node Node::Element(size_t Index) const {
  return Node(mValue->at(Index), mPath + "[" + std::to_string(Index) + "]");
}

void Node::Fail(const std::string &Message) const { throw ScenarioError("", mPath, Message); }

void Node::ExpectObject() const {
  if (!mValue->is_object()) Fail("expected an object");
}

void Node::ExpectArray() const {
  if (!mValue->is_array()) Fail("expected a list");
}

std::string RangeText(uint64_t Min, uint64_t Max) {
  auto Bound = [](uint64_t V) -> std::string {
    // The two common maxima are printed as powers of two, so RangeText(0, 0xFFFFFFFF) reads
    // 0..2^32-1.
    if (V == 0xFFFFFFFFull) return "2^32-1";
    if (V == ~0ull) return "2^64-1";
    return std::to_string(V);
  };
  return Bound(Min) + ".." + Bound(Max);
}

std::optional<uint64_t> ParseUnsignedText(std::string_view Text, uint64_t Max) {
  int Base = 10;
  // The 0x prefix needs a digit after it; "0x" alone is read as decimal and fails on the x.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  if (Text.empty() || Text.front() == '+' || Text.front() == '-') return std::nullopt;
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  // Non-digits, trailing characters and values above Max all give nullopt. For example, "0x1F"
  // with Max 0xFF gives 31, and "0x100" gives nullopt.
  if (Error != std::errc() || End != Text.data() + Text.size() || Value > Max) return std::nullopt;
  return Value;
}

uint64_t Node::UnsignedIn(uint64_t Min, uint64_t Max) const {
  std::optional<uint64_t> Value;
  // Only JSON unsigned integers and numeric strings are read; negative numbers, fractions and
  // booleans fail with the range message.
  if (mValue->is_number_unsigned()) {
    Value = mValue->get<uint64_t>();
  } else if (mValue->is_string()) {
    Value = ParseUnsignedText(mValue->get_ref<const std::string &>(), ~0ull);
  }
  if (!Value || *Value < Min || *Value > Max) Fail("expected an integer " + RangeText(Min, Max));
  return *Value;
}

bool Node::Boolean() const {
  if (!mValue->is_boolean()) Fail("expected true or false");
  return mValue->get<bool>();
}

std::string Node::Text() const {
  if (!mValue->is_string()) Fail("expected a text string");
  return mValue->get<std::string>();
}

Guid Node::GuidValue() const {
  static constexpr std::string_view kExample = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
  const std::string Expected = "expected a GUID like " + std::string(kExample);
  if (!mValue->is_string()) Fail(Expected);
  const auto &S = mValue->get_ref<const std::string &>();
  if (S.size() != kExample.size()) Fail(Expected);
  // Hex digits of the text in order, with the dashes where the 8-4-4-4-12 form has them.
  uint8_t Text[16];
  size_t Digit = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    // The example string serves as the template: its dashes fix where separators must be, and
    // checking kExample[I + 1] keeps each byte's two digits inside one group.
    if (kExample[I] == '-') {
      if (S[I] != '-') Fail(Expected);
      continue;
    }
    int High = HexDigit(S[I]), Low = HexDigit(S[I + 1]);
    if (High < 0 || Low < 0 || kExample[I + 1] == '-') Fail(Expected);
    Text[Digit++] = uint8_t(High << 4 | Low);
    ++I;
  }
  // Data1..Data3 are stored little-endian, Data4 as written.
  Guid G;
  // For example, text beginning EC87D643 puts 43 D6 87 EC into Bytes[0..3].
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int I = 0; I < 16; ++I) G.Bytes[I] = Text[kOrder[I]];
  return G;
}

std::vector<uint8_t> Node::HexBytes() const {
  const std::string Expected = "expected hex bytes like \"00 01 ff\"";
  if (!mValue->is_string()) Fail(Expected);
  const auto &S = mValue->get_ref<const std::string &>();
  std::vector<uint8_t> Bytes;
  // Whitespace may separate bytes but not split one. "0011" yields two bytes, "0 11" fails as cut
  // short at character 1, and positions in messages count from 1.
  for (size_t I = 0; I < S.size();) {
    if (std::isspace(static_cast<unsigned char>(S[I]))) {
      ++I;
      continue;
    }
    if (HexDigit(S[I]) < 0) Fail("bad hex at character " + std::to_string(I + 1) + " (" + Expected + ")");
    if (I + 1 == S.size() || std::isspace(static_cast<unsigned char>(S[I + 1])))
      Fail("hex byte cut short at character " + std::to_string(I + 1) + " (" + Expected + ")");
    if (HexDigit(S[I + 1]) < 0) Fail("bad hex at character " + std::to_string(I + 2) + " (" + Expected + ")");
    int High = HexDigit(S[I]), Low = HexDigit(S[I + 1]);
    Bytes.push_back(uint8_t(High << 4 | Low));
    I += 2;
  }
  return Bytes;
}

void Node::FailChoice(const std::vector<std::string_view> &Names) const {
  std::string List;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (I) List += I + 1 == Names.size() ? " or " : ", ";
    List += "\"" + std::string(Names[I]) + "\"";
  }
  Fail("expected " + List);
}

std::optional<std::string_view> NearestName(std::string_view Name, const std::vector<std::string_view> &Known) {
  std::optional<std::string_view> Best;
  // A suggestion must be at most max(2, length/3) edits away, and ties keep the earlier known
  // name. For example, "bsae" (length 4) allows 2 edits, so "base" is suggested.
  size_t BestDistance = std::max<size_t>(2, Name.size() / 3) + 1;
  for (auto K : Known) {
    size_t D = EditDistance(Name, K);
    if (D < BestDistance) {
      Best = K;
      BestDistance = D;
    }
  }
  return Best;
}

Fields::Fields(const Node &Object, const std::vector<std::string_view> &Names) : mObject(Object) {
  Object.ExpectObject();
  // Only the first unknown key is reported, since Fail throws.
  for (const auto &[Key, Value] : Object.Value().items()) {
    if (std::find(Names.begin(), Names.end(), Key) != Names.end()) continue;
    std::string Message = "unknown field " + Json(Key).dump();
    if (auto Near = NearestName(Key, Names)) Message += " (did you mean \"" + std::string(*Near) + "\"?)";
    Object.Fail(Message);
  }
}

std::optional<Node> Fields::Get(std::string_view Name) const {
  if (!Has(Name)) return std::nullopt;
  return mObject.Member(Name);
}

std::vector<uint8_t> ReadData(const Node &N, const std::vector<uint8_t> &Base) {
  // A hex string replaces the data entirely and ignores Base.
  if (N.Value().is_string()) return N.HexBytes();
  if (!N.Value().is_object()) N.Fail("expected hex bytes like \"00 01 ff\" or {\"size\": N, \"fill\": B, \"bytes\": {...}}");
  Fields F(N, {"size", "fill", "bytes"});
  std::vector<uint8_t> Data = Base;
  constexpr uint64_t kMaxSize = 16u << 20;
  // The steps run as size, fill, then bytes, whatever the JSON key order. Size resets the data to
  // zeros of up to 16 MiB, fill covers every byte, and then the patches apply.
  if (auto Size = F.Get("size")) Data.assign(Size->Unsigned(kMaxSize), 0);
  if (auto Fill = F.Get("fill")) std::fill(Data.begin(), Data.end(), uint8_t(Fill->Unsigned(0xFF)));
  if (auto Bytes = F.Get("bytes")) {
    Bytes->ExpectObject();
    for (const auto &[Key, Value] : Bytes->Value().items()) {
      Node At = Bytes->Member(Key);
      auto Offset = ParseUnsignedText(Key, kMaxSize);
      if (!Offset) At.Fail("expected a byte offset as the key");
      // A patch is a hex string of any length or a single byte given as a number.
      std::vector<uint8_t> Patch = Value.is_string() ? At.HexBytes() : std::vector<uint8_t>{uint8_t(At.Unsigned(0xFF))};
      // Offsets are capped at 16 MiB, so this sum cannot wrap; a patch must end within the data.
      if (*Offset + Patch.size() > Data.size())
        At.Fail("offset beyond the data's " + std::to_string(Data.size()) + " bytes");
      std::copy(Patch.begin(), Patch.end(), Data.begin() + *Offset);
    }
  }
  return Data;
}

}  // namespace emu::scenario
