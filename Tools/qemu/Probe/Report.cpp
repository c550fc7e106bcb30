/*
 * Turns a RunResult into the printed report and into JSON lines. RenderReport walks R.Modules in
 * order. For each module that was reached, it scans the whole trace for events whose Who equals
 * the module's name. It prints service calls, callbacks, debugger actions and facts, and it counts
 * or lists port, MSR, CPUID and register accesses; phase events are dropped. The report ends with
 * the verdict: PASS when R.Failures is empty, otherwise one FAIL line per failure. RenderTraceJson
 * writes one ordered JSON object per trace event, numbered from 0 in trace order.
 */
#include "Report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace probe {

namespace {

// Two decimals and a unit, e.g. 3.456 becomes "3.46 s".
std::string Seconds(double S) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%.2f s", S);
  return Text;
}

// These kinds count as hardware accesses rather than firmware services. This holds both for the
// report's access block and for the JSON group "access". cpuid is among them.
bool IsAccess(const std::string &Kind) {
  return Kind == "io-write" || Kind == "io-read" || Kind == "msr-read" || Kind == "msr-write" || Kind == "cpuid" ||
         Kind == "reg-read" || Kind == "reg-write";
}

}  // namespace

std::string RenderReport(const RunSpec &Spec, const RunResult &R, bool ShowAccesses) {
  // The flash line names the image from Spec.Smm alone. R.Files then lists the firmware files that
  // went into it.
  std::string Out = "run " + Spec.Name + (Spec.Description.empty() ? "" : ": " + Spec.Description) + "\n";
  Out += std::string("  flash: ") + (Spec.Smm ? "OVMF_CODE_4M.secboot.fd, with SMM" : "OVMF_CODE_4M.fd") + ", with\n";
  for (const std::string &F : R.Files) Out += "    " + F + "\n";
  for (const ModuleOutcome &M : R.Modules) {
    Out += "  " + M.Name + "\n";
    Out += "    dispatched: " + std::string(M.Reached ? "yes, " + M.Where() : "no") + "\n";
    if (M.Reached) {
      Out += "    firmware services and callbacks:\n";
      // Accesses are collected into Listed while other events are written at once, so the access
      // block always follows the services block. With ShowAccesses false, only their count is
      // printed.
      size_t Accesses = 0, Shown = 0;
      std::string Listed;
      for (const TraceEvent &E : R.Trace) {
        if (E.Who != M.Name) continue;
        if (IsAccess(E.Kind)) {
          Accesses++;
          Listed += "      " + E.Text + "\n";
          continue;
        }
        if (E.Kind == "phase") continue;
        // Kinds other than callback, debugger and fact, such as plain service calls, are printed
        // with no tag.
        Out += "      " + std::string(E.Kind == "callback" ? "[callback] " : E.Kind == "debugger" ? "[debugger] " : E.Kind == "fact" ? "[fact] " : "") +
               E.Text + "\n";
        Shown++;
      }
      if (Shown == 0) Out += "      none\n";
      if (Accesses > 0 && ShowAccesses) {
        Out += "    port, MSR and register accesses:\n" + Listed;
      } else if (Accesses > 0) {
        Out += "    port, MSR and register accesses: " + std::to_string(Accesses) + " (--accesses lists them)\n";
      }
    }
    Out += "    ended: " + M.Ending() + "\n";
  }
  // R.Shell decides the boot line; ShellAt is formatted like the run's total time.
  Out += "  boot: " + std::string(R.Shell ? "reached the shell at " + Seconds(R.ShellAt) : "did not reach the shell") + "\n";
  if (!R.Exception.empty()) Out += "  processor exception reported by the firmware:\n    " + R.Exception + "\n";
  Out += "  run ended after " + Seconds(R.Seconds) + ": " + R.Ended + "\n";
  if (R.Failures.empty()) {
    Out += "PASS: " + Spec.Name + "\n";
  } else {
    for (const std::string &F : R.Failures) Out += "FAIL: " + Spec.Name + ": " + F + "\n";
  }
  return Out;
}

// One line per event, in trace order, with seq counting from 0. Address and Value are written as
// uppercase hex strings, e.g. an address of 1016 gives "0x3F8".
std::string RenderTraceJson(const RunResult &R) {
  std::string Out;
  size_t Seq = 0;
  for (const TraceEvent &E : R.Trace) {
    char Address[24], Value[24];
    std::snprintf(Address, sizeof Address, "0x%llX", static_cast<unsigned long long>(E.Address));
    std::snprintf(Value, sizeof Value, "0x%llX", static_cast<unsigned long long>(E.Value));
    nlohmann::ordered_json J;
    J["seq"] = Seq++;
    // Seconds become whole nanoseconds, truncated, e.g. 1.5 gives 1500000000.
    J["time_ns"] = static_cast<uint64_t>(E.Seconds * 1e9);
    J["kind"] = E.Kind;
    // Every access kind is folded into group "access"; any other kind is its own group.
    J["group"] = IsAccess(E.Kind) ? "access" : E.Kind == "callback" ? "callback" : E.Kind;
    J["who"] = E.Who;
    J["what"] = E.What;
    J["text"] = E.Text;
    J["width"] = E.Width;
    J["address"] = Address;
    J["value"] = Value;
    // The smm field appears only on callback events.
    if (E.Kind == "callback") J["smm"] = E.InSmm;
    Out += J.dump() + "\n";
  }
  return Out;
}

}  // namespace probe
