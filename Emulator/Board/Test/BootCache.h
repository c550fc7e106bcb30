// Boots a bundled scenario once per test program and keeps the result: a boot is deterministic,
// so the tests that look at different facts of one scenario share its boot.
#pragma once
#include <map>
#include <string>

#include "Board/Board.h"
#include "Scenario/ScenarioParser.h"

namespace emu {

struct BootCache {
  static const BootResult &Get(const std::string &Name) {
    static std::map<std::string, BootResult> Boots;
    auto It = Boots.find(Name);
    if (It == Boots.end()) {
      const Scenario S = LoadScenarioFile(std::string(BOARD_SCENARIO_DIR) + "/" + Name + ".json");
      It = Boots.emplace(Name, BootBoard(S, BoardImages::InDirectory(BOARD_IMAGE_DIR))).first;
    }
    return It->second;
  }
};

}  // namespace emu
