// boardsim: boots the board's firmware modules on the emulated board and shows what they did.
#include <CLI/CLI.hpp>
#include <iostream>

#include "Commands.h"

namespace {

using AddCommand = void (*)(CLI::App &);

// In the order `--help` lists them.
constexpr AddCommand kCommands[] = {
    AddBootCommand,
    AddPeiCommand,
    AddDxeCommand,
    AddSmmCommand,
    AddCheckCommand,
    AddScenariosCommand,
    AddFormatCommand,
    AddDebugCommand,
    AddHeapsCommand,
    AddSweepCommand,
};

}  // namespace

[[noreturn]] void boardsim::ExitWith(int Code) { throw CLI::RuntimeError(Code); }

int main(int argc, char **argv) {
  CLI::App App{"Boots the board's firmware modules on the emulated board and shows what they did.", "boardsim"};
  App.require_subcommand(1);
  for (AddCommand Add : kCommands) Add(App);
  try {
    App.parse(argc, argv);
  } catch (const CLI::RuntimeError &E) {
    return E.get_exit_code();  // the command has reported its failure
  } catch (const CLI::ParseError &E) {
    // Help is success; any other argument error is bad input.
    int Code = App.exit(E);
    return Code == 0 ? boardsim::kExitOk : boardsim::kExitBadInput;
  } catch (const std::exception &E) {
    std::cerr << "boardsim: internal error: " << E.what() << "\n";
    return 1;
  }
  return boardsim::kExitOk;
}
