// The sections of a scenario file. Each section is one top-level member, parsed by one function in
// its own file that applies the member onto the scenario (which starts as the typical board).
// A new section is a new file and one row in Sections() (ScenarioParser.cpp).
#pragma once
#include <string_view>
#include <vector>

#include "JsonNode.h"
#include "Scenario.h"

namespace emu::scenario {

using ApplySection = void (*)(const Node &Section, Scenario &Target);

struct SectionParser {
  std::string_view Name;
  ApplySection Apply;
};

// In the order they are applied.
const std::vector<SectionParser> &Sections();

void ApplyName(const Node &Section, Scenario &Target);
void ApplyDescription(const Node &Section, Scenario &Target);
void ApplyVariables(const Node &Section, Scenario &Target);
void ApplyPcds(const Node &Section, Scenario &Target);
void ApplyCpu(const Node &Section, Scenario &Target);
void ApplyDevices(const Node &Section, Scenario &Target);
void ApplyHobs(const Node &Section, Scenario &Target);
void ApplySequence(const Node &Section, Scenario &Target);
void ApplyDebug(const Node &Section, Scenario &Target);
void ApplyFaults(const Node &Section, Scenario &Target);
void ApplyServices(const Node &Section, Scenario &Target);
void ApplySmm(const Node &Section, Scenario &Target);
void ApplyS3Table(const Node &Section, Scenario &Target);

// Shared by sections: "before", "after" or "never".
Timing ReadTiming(const Node &N);

}  // namespace emu::scenario
