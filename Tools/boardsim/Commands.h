// The subcommands of boardsim. Each lives in its own file <Name>Command.cpp and adds itself to the
// command line with Add<Name>Command; main.cpp lists them in kCommands.
#pragma once

namespace CLI {
class App;
}

namespace boardsim {

// Exit codes: 0 done, 2 bad input (a scenario, an argument). A command that fails reports why on
// standard error itself and then ends with ExitWith.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 2;
[[noreturn]] void ExitWith(int Code);

}  // namespace boardsim

void AddScenariosCommand(CLI::App &App);  // boardsim scenarios
void AddCheckCommand(CLI::App &App);      // boardsim check SCENARIO...
void AddBootCommand(CLI::App &App);       // boardsim boot [SCENARIO]
void AddPeiCommand(CLI::App &App);        // boardsim pei [SCENARIO] (PeiCommand.cpp)
void AddDxeCommand(CLI::App &App);        // boardsim dxe [SCENARIO] (DxeCommand.cpp)
void AddFormatCommand(CLI::App &App);     // boardsim format FORMAT [ARG...] (FormatCommand.cpp)
void AddHeapsCommand(CLI::App &App);      // boardsim heaps [SCENARIO] (HeapsCommand.cpp)
void AddDebugCommand(CLI::App &App);      // boardsim debug [SCENARIO] (DebugCommand.cpp)
void AddSmmCommand(CLI::App &App);        // boardsim smm [SCENARIO] (SmmCommand.cpp)
void AddSweepCommand(CLI::App &App);      // boardsim sweep [SCENARIO] (SweepCommand.cpp)
