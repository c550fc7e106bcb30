// A module's firmware service calls in real firmware set beside boardsim's for the same situation:
// both traces as JSON lines, addresses and code references made comparable, the two sequences
// aligned (longest common subsequence) and every difference marked.
#pragma once
#include <string>
#include <vector>

namespace probe {

struct TraceLine {
  std::string Who;
  std::string Kind;
  std::string What;
  std::string Text;
};

std::vector<TraceLine> ReadTrace(const std::string &Path);  // JSON lines of fwprobe or boardsim
// Addresses (hex numbers of five digits or more) become ADDR, a module's code (PlatformDxe+0x2420,
// PlatformDxe:OnReadyToBoot) becomes CODE.
std::string Normalize(const std::string &Text);
// The module's service calls, in order, normalized.
std::vector<std::string> ServiceCalls(const std::vector<TraceLine> &Trace, const std::string &Module);
// "  same", "r real firmware only", "s boardsim only" lines, and a count of differences.
std::string RenderComparison(const std::vector<TraceLine> &Real, const std::vector<TraceLine> &Simulated,
                             const std::string &Module);

}  // namespace probe
