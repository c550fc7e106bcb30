/*
 * Reads two JSON-lines traces, keeps one module's service calls from each, and prints them aligned
 * so that calls found in both appear once and the others are marked r or s. ReadTrace turns each
 * line into a TraceLine. ServiceCalls filters by module and kind and passes each text through
 * Normalize, so that addresses and code references that differ between runs still compare equal.
 * RenderComparison runs ServiceCalls on both traces, builds a longest-common-subsequence table,
 * and walks it to produce the listing and the count of differences.
 */
#include "Compare.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "GdbStub.h"

namespace probe {

// Blank lines are skipped, and a missing field reads as an empty string through value(). A line
// that does not parse, or parses to something other than an object (value() then throws a type
// error), ends the read with its 1-based line number.
std::vector<TraceLine> ReadTrace(const std::string &Path) {
  std::ifstream File(Path);
  if (!File) throw ProbeError(Path + ": cannot be read");
  std::vector<TraceLine> Lines;
  std::string Line;
  size_t Number = 0;
  while (std::getline(File, Line)) {
    Number++;
    if (Line.empty()) continue;
    try {
      nlohmann::json J = nlohmann::json::parse(Line);
      Lines.push_back({J.value("who", ""), J.value("kind", ""), J.value("what", ""), J.value("text", "")});
    } catch (const nlohmann::json::exception &E) {
      throw ProbeError(Path + ": line " + std::to_string(Number) + ": not a trace event: " + E.what());
    }
  }
  return Lines;
}

std::string Normalize(const std::string &Text) {
  static const std::regex Code(R"(\bPlatform(Pei|Dxe|Smm)(\+0x[0-9a-fA-F]+|:[A-Za-z_][A-Za-z0-9_]*(\+0x[0-9a-fA-F]+)?))");
  // The address rewrite runs after the code rewrite, so offsets inside code references are already
  // gone, and hex numbers of four digits or fewer stay. Example: "PlatformDxe:OnReadyToBoot+0x10
  // at 0x7F8E1000" becomes "CODE at ADDR".
  static const std::regex Address(R"(\b0x[0-9a-fA-F]{5,}\b)");
  std::string Out = std::regex_replace(Text, Code, "CODE");
  return std::regex_replace(Out, Address, "ADDR");
}

std::vector<std::string> ServiceCalls(const std::vector<TraceLine> &Trace, const std::string &Module) {
  std::vector<std::string> Calls;
  for (const TraceLine &L : Trace) {
    if (L.Who == Module && L.Kind == "service") Calls.push_back(Normalize(L.Text));
  }
  return Calls;
}

std::string RenderComparison(const std::vector<TraceLine> &Real, const std::vector<TraceLine> &Simulated,
                             const std::string &Module) {
  std::vector<std::string> A = ServiceCalls(Real, Module), B = ServiceCalls(Simulated, Module);
  // Longest common subsequence, then a walk that prints it with the differences between.
  std::vector<std::vector<size_t>> L(A.size() + 1, std::vector<size_t>(B.size() + 1, 0));
  // L[I][J] is the length of the longest common subsequence of A[I..] and B[J..]. It is filled
  // from the end so that L[I+1][J], L[I][J+1] and L[I+1][J+1] are ready; the last row and column
  // stay 0.
  for (size_t I = A.size(); I-- > 0;) {
    for (size_t J = B.size(); J-- > 0;) {
      L[I][J] = A[I] == B[J] ? L[I + 1][J + 1] + 1 : std::max(L[I + 1][J], L[I][J + 1]);
    }
  }
  std::string Out = Module + ": " + std::to_string(A.size()) + " service calls in real firmware, " +
                    std::to_string(B.size()) + " in boardsim (r: real firmware only, s: boardsim only)\n";
  size_t I = 0, J = 0, Differences = 0;
  while (I < A.size() || J < B.size()) {
    if (I < A.size() && J < B.size() && A[I] == B[J]) {
      Out += "  " + A[I++] + "\n";
      J++;
    } else if (J == B.size() || (I < A.size() && L[I + 1][J] >= L[I][J + 1])) {
      Out += "r " + A[I++] + "\n";
      Differences++;
    } else {
      Out += "s " + B[J++] + "\n";
      Differences++;
    }
  }
  Out += std::to_string(Differences) + (Differences == 1 ? " difference\n" : " differences\n");
  return Out;
}

}  // namespace probe
