// Finding and loading scenarios for the commands: a file path, or the name of a bundled scenario.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "Scenario/Scenario.h"

namespace boardsim {

// The folder of bundled scenarios: next to the executable (scenarios/ or ../share/boardsim/scenarios),
// else the source tree's scenarios/. Empty when none exists.
std::filesystem::path BundledScenarioDir();

// The bundled scenario files, sorted by name.
std::vector<std::filesystem::path> BundledScenarios();

// Loads a scenario named by a path or by a bundled scenario's name ("default"). On a bad scenario
// it prints the error, which names the file and the field, and ends the command with exit code 2.
emu::Scenario LoadScenarioOrExit(const std::string &Argument);

// UTF-16 text (variable names) as UTF-8 for display.
std::string Utf8(const std::u16string &Text);

}  // namespace boardsim
