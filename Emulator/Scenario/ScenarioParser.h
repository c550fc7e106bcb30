// Reading scenario files. Every error names the file and the place of the offending field as a
// path (`devices[2].vpd`, `pcds."413"`), so a wrong scenario is fixed without guessing.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Scenario.h"

namespace emu {

struct ScenarioError : std::runtime_error {
  ScenarioError(std::string Source, std::string Path, std::string Message);
  std::string Source;   // file name as given, or the name passed to ParseScenario
  std::string Path;     // place in the document; empty for the document itself
  std::string Message;  // what is wrong there
};

// Parses scenario text (JSON with // and /* */ comments) over the typical board. Source names the
// text in messages; the scenario's name defaults to its stem. Throws ScenarioError.
Scenario ParseScenario(std::string_view Text, const std::string &Source);

// Reads and parses a file. Throws ScenarioError (also when the file cannot be read).
Scenario LoadScenarioFile(const std::filesystem::path &File);

}  // namespace emu
