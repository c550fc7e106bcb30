// `boardsim heaps [SCENARIO] [--lookup HANDLE]... [--modules N]`: the early-heap hand-off on the
// board a scenario describes. The scenario's HOB list is published, the hand-off image runs once
// per module (the first publishes, later ones attach), and each lookup goes through the last
// module. Without --lookup, every handed-on handle and the debugger's 0xA014 are looked up.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "HeapHandOff.h"
#include "Hob/HobList.h"
#include "ScenarioFiles.h"

namespace {

constexpr uint32_t kDebuggerBufferHandle = 0xA014;

struct HeapsOptions {
  std::string File = "default";
  std::vector<uint32_t> Lookups;
  unsigned Modules = 2;
};

std::vector<uint32_t> HandedOnHandles(const std::vector<emu::HobSpec> &Hobs) {
  std::vector<uint32_t> Handles;
  for (const emu::HobSpec &Hob : Hobs) {
    if (const auto *Heap = std::get_if<emu::HeapBufferHobSpec>(&Hob)) {
      if (std::find(Handles.begin(), Handles.end(), Heap->Handle) == Handles.end()) Handles.push_back(Heap->Handle);
    }
  }
  if (std::find(Handles.begin(), Handles.end(), kDebuggerBufferHandle) == Handles.end()) {
    Handles.push_back(kDebuggerBufferHandle);
  }
  return Handles;
}

void Run(const HeapsOptions &Options) {
  const emu::Scenario S = boardsim::LoadScenarioOrExit(Options.File);
  std::vector<emu::HobSpec> Hobs;
  try {
    Hobs = emu::HandOffHobs(S);
  } catch (const emu::HobListError &Error) {
    std::cerr << Options.File << ": " << Error.what() << "\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  boardsim::HeapHandOffSetup Setup;
  Setup.ImagePath = BOARDSIM_HEAP_LIST_IMAGE;
  Setup.Modules = Options.Modules;
  Setup.Lookups = Options.Lookups.empty() ? HandedOnHandles(Hobs) : Options.Lookups;
  std::cout << boardsim::RunHeapHandOff(S, Setup);
}

}  // namespace

void AddHeapsCommand(CLI::App &App) {
  auto Options = std::make_shared<HeapsOptions>();
  auto *Heaps = App.add_subcommand("heaps", "Show the early-heap buffers the modules import from a scenario's HOB list");
  Heaps->add_option("SCENARIO", Options->File, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Heaps->add_option("--lookup", Options->Lookups, "Handle to look up (repeatable; default: every handed-on handle)");
  Heaps->add_option("--modules", Options->Modules, "Modules that run the hand-off, one after the other")
      ->check(CLI::Range(1u, 8u))
      ->capture_default_str();
  Heaps->callback([Options] { Run(*Options); });
}
