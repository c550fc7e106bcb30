// `boardsim scenarios`: the bundled scenarios with their one-line descriptions.
#include <CLI/CLI.hpp>
#include <iostream>

#include "Commands.h"
#include "Scenario/ScenarioParser.h"
#include "ScenarioFiles.h"

namespace {

void ListScenarios() {
  auto Files = boardsim::BundledScenarios();
  if (Files.empty()) {
    std::cerr << "scenarios: no bundled scenarios found\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  size_t Width = 0;
  for (const auto &F : Files) Width = std::max(Width, F.stem().string().size());
  bool AllValid = true;
  for (const auto &F : Files) {
    std::string Name = F.stem().string();
    std::string Line;
    try {
      emu::Scenario S = emu::LoadScenarioFile(F);
      Line = S.Description.substr(0, S.Description.find('\n'));
    } catch (const emu::ScenarioError &E) {
      Line = std::string("(invalid: ") + E.what() + ")";
      AllValid = false;
    }
    std::cout << Name << std::string(Width - Name.size() + 2, ' ') << Line << "\n";
  }
  if (!AllValid) boardsim::ExitWith(boardsim::kExitBadInput);
}

}  // namespace

void AddScenariosCommand(CLI::App &App) {
  App.add_subcommand("scenarios", "List the bundled scenarios with their descriptions")->callback(ListScenarios);
}
