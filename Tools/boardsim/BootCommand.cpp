// `boardsim boot [SCENARIO]`: boots the modules on the board a scenario describes.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "ScenarioFiles.h"

void AddBootCommand(CLI::App &App) {
  auto File = std::make_shared<std::string>("default");
  auto *Boot = App.add_subcommand("boot", "Boot the firmware modules on the board a scenario describes");
  Boot->add_option("SCENARIO", *File, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Boot->callback([File] {
    emu::Scenario S = boardsim::LoadScenarioOrExit(*File);
    (void)S;
    // The scenario is valid; running the modules on it is not built yet.
    std::cout << "boot: not yet available\n";
  });
}
