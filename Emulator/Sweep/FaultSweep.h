// The fault sweep: boots a scenario once to record every firmware service call the modules make,
// then boots it again for each of those call sites and each failure status its service can
// return, failing that one call alone, and checks every faulty boot against the recording boot
// and the modules' failure rules (SweepChecks.h).
//
// A call site is the n-th call of one service by one module (PlatformPei's 3rd SmbusExecute).
// Boots are deterministic, so the same site is the same call in every boot of the scenario.
//
// Each faulty boot runs in a child process of its own, so that a crash or a sanitizer report in
// one of them is caught and reported as that run's violation while the sweep goes on; the
// recording boot runs in the calling process. Halts are bypassed by default (the scenario's
// halt-bypass answer is set), so that every failure path runs past its post code to the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base.h"
#include "Board/Board.h"

namespace emu {

struct Scenario;

// The n-th call of a service by one module.
struct FaultSite {
  std::string Service;  // a name from FaultableServices()
  std::string Caller;   // "PlatformPei", "PlatformDxe", "PlatformSmm"
  uint64_t Nth = 0;     // among this caller's calls of the service, from 1
  uint64_t Offset = 0;  // return address in the caller image, in the recording boot
  std::string Call;     // the call as the recording boot traced it
  std::string Describe() const;  // "PlatformPei SmbusExecute #3 (SmbusExecute(0x3e, ...))"
};

// One faulty boot and what its checks found.
struct SweepRun {
  FaultSite Site;
  EFI_STATUS Status = 0;
  std::vector<std::string> Violations;
};

struct SweepReport {
  std::string Scenario;
  std::vector<std::string> RecordingViolations;  // the recording boot's own findings
  std::vector<FaultSite> Sites;
  size_t Runs = 0;
  std::vector<SweepRun> Violating;  // the runs with at least one violation
  size_t Violations() const;        // over the recording boot and every run
};

struct SweepOptions {
  bool BypassHalts = true;     // answer the halt-bypass query so that failure paths run on
  bool Isolate = true;         // each faulty boot in a child process
  unsigned Jobs = 1;           // child processes at a time
  unsigned TimeoutSeconds = 120;  // a faulty boot that takes longer is a violation
  // Called after each run (for progress output), with the runs done and the runs in all.
  std::function<void(size_t Done, size_t Total)> Progress;
};

// The failure statuses the sweep injects for a service: those its interface documents, and
// EFI_INVALID_PARAMETER for a service documented to succeed always (a firmware still refuses a
// handle it does not know). Empty for a service the sweep does not fail.
const std::vector<EFI_STATUS> &SweepStatuses(const std::string &Service);

// Every call site of the modules in a boot, in the order the calls began.
std::vector<FaultSite> RecordedSites(const BootResult &Recording);

// Sweeps a scenario. Throws BoardError when the scenario cannot be booted at all.
SweepReport SweepScenario(const Scenario &S, const BoardImages &Images, const SweepOptions &Options = {});

}  // namespace emu
