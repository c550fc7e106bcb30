// Typed, path-aware access to a parsed scenario document. A Node is one JSON value and the path
// that leads to it; every failed expectation throws a ScenarioError at that path. Fields checks an
// object against the member names a section knows, so a misspelt name is reported, not ignored.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Scenario.h"

namespace emu::scenario {

using Json = nlohmann::json;

class Node {
 public:
  Node(const Json &Value, std::string Path) : mValue(&Value), mPath(std::move(Path)) {}

  const Json &Value() const { return *mValue; }
  const std::string &Path() const { return mPath; }

  // Path of a member or of an element: `a.b`, `a."413"`, `a[2]`.
  Node Member(std::string_view Name) const;
  Node Element(size_t Index) const;

  [[noreturn]] void Fail(const std::string &Message) const;

  void ExpectObject() const;
  void ExpectArray() const;

  // Integers: a JSON number, or a string in decimal or 0x hex (for values JSON cannot carry
  // exactly). Anything else, and values outside Min..Max, fail with "expected an integer Min..Max".
  uint64_t Unsigned(uint64_t Max) const { return UnsignedIn(0, Max); }
  uint64_t UnsignedIn(uint64_t Min, uint64_t Max) const;
  bool Boolean() const;
  std::string Text() const;
  Guid GuidValue() const;
  std::vector<uint8_t> HexBytes() const;  // "00 01 ff" (whitespace optional between pairs)

  // One of a fixed set of names, e.g. {{"before", Timing::Before}, ...}.
  template <typename T>
  T Choice(std::initializer_list<std::pair<std::string_view, T>> Choices) const {
    if (mValue->is_string()) {
      const auto &S = mValue->get_ref<const std::string &>();
      for (const auto &[Name, Value] : Choices)
        if (S == Name) return Value;
    }
    std::vector<std::string_view> Names;
    for (const auto &C : Choices) Names.push_back(C.first);
    FailChoice(Names);
  }

 private:
  [[noreturn]] void FailChoice(const std::vector<std::string_view> &Names) const;
  const Json *mValue;
  std::string mPath;
};

// The members of one object. Construction fails on a value that is not an object and on a member
// whose name is not in Known (suggesting the nearest known name).
class Fields {
 public:
  Fields(const Node &Object, const std::vector<std::string_view> &Known);

  bool Has(std::string_view Name) const { return mObject.Value().contains(Name); }
  std::optional<Node> Get(std::string_view Name) const;

  // Assigns the member to Out when present, checked against Out's type: unsigned integers
  // against their range, bool, std::string, and std::optional of those.
  template <typename T>
  void Read(std::string_view Name, T &Out) const {
    if (auto N = Get(Name)) Out = Convert<T>(*N);
  }

  const Node &Object() const { return mObject; }

 private:
  template <typename T>
  static T Convert(const Node &N) {
    if constexpr (std::is_same_v<T, bool>) {
      return N.Boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
      return N.Text();
    } else if constexpr (std::is_unsigned_v<T>) {
      return static_cast<T>(N.Unsigned(std::numeric_limits<T>::max()));
    } else {
      return Convert<typename T::value_type>(N);  // std::optional
    }
  }
  Node mObject;
};

// A path extended by a member name: `a.b`, or `a."413"` for names that are not identifiers.
std::string MemberPath(const std::string &Path, std::string_view Name);
// Parses key text as an unsigned integer (decimal or 0x hex) up to Max.
std::optional<uint64_t> ParseUnsignedText(std::string_view Text, uint64_t Max);
// "0..255", "0..2^32-1"
std::string RangeText(uint64_t Min, uint64_t Max);
// Nearest name by edit distance, if close enough to be a likely misspelling.
std::optional<std::string_view> NearestName(std::string_view Name, const std::vector<std::string_view> &Known);

// A block of bytes: hex text, or {"size": N, "fill": B, "bytes": {"offset": byte or hex, ...}}.
// Base is what the block starts from when it gives no size (an override of a default).
std::vector<uint8_t> ReadData(const Node &N, const std::vector<uint8_t> &Base = {});

}  // namespace emu::scenario
