// One real-firmware run: the run's flash image booted in QEMU, the debugger following each module
// from its entry point to its end.
//
// How the debugger finds a module: once the earlier phase has copied the module's volume to its
// place in memory (a read watchpoint on the volume's signature, then the file's bytes compared
// whole), it writes a jump-to-self over the first instruction of the module's entry point in that
// copy. The dispatcher loads the file from there, in place or copied and relocated, and calls the
// entry; the debugger, stopping the processor every 50 ms, finds it spinning on those two bytes,
// puts the original bytes back everywhere before the module runs, and reads the entry's arguments
// and return address. From then on breakpoints on the module's own instructions show each firmware
// service it calls (an indirect call or jump whose target lies outside the module), each port and
// MSR access, and each callback the firmware makes into it. What runs is the delivered code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunSpec.h"

namespace probe {

struct TraceEvent {
  double Seconds = 0;   // since the processor left the reset vector
  std::string Who;      // the module, or "debugger"
  std::string Kind;     // phase, service, callback, io-write, io-read, msr-read, msr-write, cpuid, reg-read, reg-write, debugger
  std::string What;     // the service's name, or the step
  std::string Text;
  uint64_t Address = 0;
  uint64_t Value = 0;
  unsigned Width = 0;
  bool InSmm = false;   // for callbacks: the processor's mode when the firmware called in
};

struct SmramRange {
  uint64_t Start = 0;
  uint64_t Size = 0;
};

struct ModuleOutcome {
  std::string Name;
  bool Armed = false;       // its file was found whole in its volume's copy, the entry made to spin
  bool Reached = false;
  double ReachedAt = 0;
  uint64_t Base = 0;        // image base once loaded (for a TE image: the base its addresses are relative to)
  uint64_t Entry = 0;
  bool InPlace = false;     // executed from its volume's copy, not copied again
  bool InSmm = false;       // the processor was in SMM at the entry
  std::string CpuMode;      // from QEMU's monitor: "32-bit", "64-bit"
  uint64_t PeiServices = 0;  // PEIM: the PEI services pointer; driver: the system table
  uint64_t Handle = 0;       // PEIM: its file handle; driver: its image handle
  bool Returned = false;
  uint64_t Status = 0;
  std::optional<uint32_t> Halt;
  std::vector<SmramRange> Smram;  // as SmmAccess2 reported the ranges to the module
  std::string Where() const;      // a sentence: where and how it ran
  std::string Ending() const;     // a sentence: how it ended
};

struct RunResult {
  std::string Name;
  std::vector<TraceEvent> Trace;
  std::vector<ModuleOutcome> Modules;
  std::vector<std::string> Files;  // what went into the flash image, where
  bool Shell = false;
  double ShellAt = 0;
  std::string Exception;  // the firmware's report of a processor exception, from the console
  std::string Ended;      // why the run stopped
  double Seconds = 0;
  std::string ConsoleTail;
  std::vector<std::string> Failures;  // each check that did not hold, as a sentence
};

struct ProbeSetup {
  std::string OvmfFolder = "/usr/share/OVMF";
  std::vector<std::string> FileFolders;  // where the firmware files are looked up
  std::string MapFolder;                 // the board build: <MapFolder>/<Module>/<Module>.map
  std::string WorkFolder;                // scratch (flash copy, variables, console, socket)
  bool Verbose = false;                  // print events as they happen
};

RunResult RunProbe(const RunSpec &Spec, const ProbeSetup &Setup);

// Checks a finished run against its description: fills Failures.
void CheckRun(const RunSpec &Spec, RunResult &Result);

}  // namespace probe
