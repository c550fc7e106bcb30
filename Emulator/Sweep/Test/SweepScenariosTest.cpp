// The fault sweep over every bundled scenario with the real module images: every call site of
// the modules failed in turn with each status its service can return, each faulty boot in a
// process of its own, and not one violation of the failure rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "Firmware/Text.h"
#include "Scenario/ScenarioParser.h"
#include "Sweep/FaultSweep.h"

namespace emu {
namespace {

std::vector<std::string> BundledScenarios() {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(SWEEP_SCENARIO_DIR)) {
    if (Entry.path().extension() == ".json") Names.push_back(Entry.path().stem().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

class BundledSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(BundledSweep, FailingAnyOneServiceCallBreaksNoFailureRule) {
  const Scenario S = LoadScenarioFile(std::string(SWEEP_SCENARIO_DIR) + "/" + GetParam() + ".json");
  const SweepReport Report = SweepScenario(S, BoardImages::InDirectory(SWEEP_IMAGE_DIR));
  std::cout << GetParam() << ": " << Report.Sites.size() << " sites, " << Report.Runs << " runs, "
            << Report.Violations() << " violations\n";
  EXPECT_GT(Report.Runs, Report.Sites.size());
  EXPECT_EQ(Report.RecordingViolations, std::vector<std::string>{});
  for (const SweepRun &Run : Report.Violating) {
    ADD_FAILURE() << Run.Site.Describe() << " failed with " << StatusName(Run.Status) << ":\n  "
                  << ::testing::PrintToString(Run.Violations);
  }
}

INSTANTIATE_TEST_SUITE_P(Bundled, BundledSweep, ::testing::ValuesIn(BundledScenarios()),
                         [](const auto &Info) {
                           std::string Name = Info.param;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

}  // namespace
}  // namespace emu
