// `boardsim check SCENARIO...`: parses and validates scenarios and summarises what they describe.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "ScenarioFiles.h"

namespace {

// Loads each scenario named on the command line, reports it as ok and prints a summary: the first
// description line, modules, variables with their sizes, devices, the event sequence and faults. A
// load that fails is caught as CLI::RuntimeError, so the remaining files are still checked. Join
// renders each list as comma-separated text.
template <typename List, typename Show>
std::string Join(const List &Items, Show ShowItem) {
  std::string Text;
  // A separator is added only once Text holds something. Items shown as empty strings therefore
  // add no separator, and a list that is empty or holds only such items reads "none".
  for (const auto &Item : Items) Text += (Text.empty() ? "" : ", ") + ShowItem(Item);
  return Text.empty() ? "none" : Text;
}

// The description is cut at its first line feed. When there is none, find returns npos and the
// whole text is kept.
void PrintSummary(const emu::Scenario &S) {
  std::cout << "name:        " << S.Name << "\n"
            << "description: " << S.Description.substr(0, S.Description.find('\n')) << "\n"
            << "modules:     " << Join(S.Sequence.Modules, [](const std::string &M) { return M; }) << "\n"
            << "variables:   " << Join(S.Variables, [](const emu::VariableSpec &V) {
                 return boardsim::Utf8(V.Name) + " (" + std::to_string(V.Data.size()) + " bytes)";
               }) << "\n"
            << "pcds:        " << S.Pcds.size() << " tokens\n"
            << "devices:     " << Join(S.Devices, [](const emu::DeviceSpec &D) { return D.Id + " (" + D.Kind + ")"; })
            << "\n"
            << "hobs:        " << S.Hobs.size() << "\n"
            << "events:      SMBus2 PPI " << emu::TimingName(S.Sequence.Smbus2Ppi) << ", channel-setup PPI "
            << emu::TimingName(S.Sequence.ChannelSetupPpi) << ", " << S.Sequence.TriggerInstalls
            << " trigger installation(s), ready-to-lock " << emu::TimingName(S.Sequence.ReadyToLock) << ", "
            << S.Sequence.ReadyToBootSignals << " ready-to-boot signal(s), " << S.Sequence.Smis.size() << " SMI(s)\n"
            << "faults:      " << Join(S.Faults, [](const emu::FaultSpec &F) {
                 // A Call of 0 reads as "every call", and a Call of 2 reads as "<service> call 2".
                 return F.Service + (F.Call ? " call " + std::to_string(F.Call) : " every call");
               }) << "\n";
}

}  // namespace

void AddCheckCommand(CLI::App &App) {
  auto Files = std::make_shared<std::vector<std::string>>();
  auto *Check = App.add_subcommand("check", "Parse and validate scenarios, and summarise what they describe");
  Check->add_option("SCENARIO", *Files, "Scenario file, or the name of a bundled scenario")->required();
  Check->callback([Files] {
    // Every file is checked; any bad one makes the exit code 2.
    bool AllValid = true;
    for (const auto &File : *Files) {
      try {
        emu::Scenario S = boardsim::LoadScenarioOrExit(File);
        std::cout << File << ": ok\n";
        PrintSummary(S);
      } catch (const CLI::RuntimeError &) {
        AllValid = false;
      }
    }
    if (!AllValid) boardsim::ExitWith(boardsim::kExitBadInput);
  });
}
