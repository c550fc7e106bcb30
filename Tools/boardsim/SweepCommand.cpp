// `boardsim sweep [SCENARIO]`: the fault sweep. Boots the scenario once to record every service
// call site of the modules, then boots it again for each site and each failure status its
// service can return, failing that call alone, and checks each boot against the modules'
// failure rules (Emulator/Sweep/SweepChecks.h). Prints each violation, then the number of
// sites, runs and violations. Exit status: 0 no violation, 1 violations, 2 bad input.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "Commands.h"
#include "Firmware/Text.h"
#include "ScenarioFiles.h"
#include "Sweep/FaultSweep.h"

namespace {

namespace fs = std::filesystem;

struct SweepArguments {
  std::string Scenario = "default";
  std::string Images;
  unsigned Jobs = 1;
  bool InProcess = false;
  bool KeepHalts = false;
  bool ListSites = false;
  bool Progress = false;
};

std::string DefaultImageDir() {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  return (Self.parent_path().parent_path() / "images").string();
}

void Sweep(const SweepArguments &A) {
  const emu::Scenario S = boardsim::LoadScenarioOrExit(A.Scenario);
  emu::SweepOptions Options;
  Options.BypassHalts = !A.KeepHalts;
  Options.Isolate = !A.InProcess;
  Options.Jobs = A.Jobs;
  if (A.Progress) {
    Options.Progress = [](size_t Done, size_t Total) {
      if (Done == Total || Done % 50 == 0) std::cerr << "sweep: " << Done << " of " << Total << " runs\n";
    };
  }
  emu::SweepReport Report;
  try {
    Report = emu::SweepScenario(S, emu::BoardImages::InDirectory(A.Images.empty() ? DefaultImageDir() : A.Images),
                                Options);
  } catch (const emu::BoardError &E) {
    std::cerr << "sweep: " << E.what() << "\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }

  std::cout << "sweep " << Report.Scenario << (Options.BypassHalts ? " (halts bypassed)" : "") << "\n";
  if (A.ListSites) {
    for (const emu::FaultSite &Site : Report.Sites) std::cout << "  site " << Site.Describe() << "\n";
  }
  for (const std::string &V : Report.RecordingViolations) std::cout << "recording boot: " << V << "\n";
  for (const emu::SweepRun &Run : Report.Violating) {
    std::cout << Run.Site.Describe() << " failed with " << emu::StatusName(Run.Status) << ":\n";
    for (const std::string &V : Run.Violations) std::cout << "  " << V << "\n";
  }
  std::cout << "sites: " << Report.Sites.size() << ", runs: " << Report.Runs << ", violations: " << Report.Violations()
            << "\n";
  if (Report.Violations() != 0) boardsim::ExitWith(1);
}

}  // namespace

void AddSweepCommand(CLI::App &App) {
  auto A = std::make_shared<SweepArguments>();
  auto *Cmd = App.add_subcommand("sweep",
                                 "Fail each service call of the modules in turn, with each status its service can "
                                 "return, and check every boot against the modules' failure rules");
  Cmd->footer("Exit status: 0 no violation, 1 violations, 2 bad input (scenario, option, image).");
  Cmd->add_option("SCENARIO", A->Scenario, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Cmd->add_option("--jobs,-j", A->Jobs, "Faulty boots at a time, each in a process of its own")
      ->check(CLI::Range(1u, 64u))
      ->capture_default_str();
  Cmd->add_flag("--in-process", A->InProcess, "Run every boot in this process (a crash then ends the sweep)");
  Cmd->add_flag("--keep-halts", A->KeepHalts, "Keep the scenario's halt-bypass answer, so that halts stop a boot");
  Cmd->add_flag("--list", A->ListSites, "List every call site");
  Cmd->add_flag("--progress", A->Progress, "Report progress on standard error");
  Cmd->add_option("--images", A->Images, "Directory of PlatformPei.so, PlatformDxe.so and PlatformSmm.so "
                                         "(default: the images built beside boardsim)");
  Cmd->callback([A] { Sweep(*A); });
}
