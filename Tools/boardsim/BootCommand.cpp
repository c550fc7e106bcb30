// `boardsim boot [SCENARIO]`: boots the platform on the board a scenario describes and shows the
// boot: the trace by phase and a closing summary on standard output, and on request the trace as
// JSON lines and the timeline in the Chrome trace-event format. The exit status says how the boot
// ended: 0 completed, 1 a module failed, 3 the board halted, 2 bad input.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "Board/Board.h"
#include "Commands.h"
#include "ScenarioFiles.h"
#include "Views/BootSummary.h"
#include "Views/Timeline.h"
#include "Views/TraceJson.h"
#include "Views/TraceText.h"

namespace {

namespace fs = std::filesystem;

struct BootArguments {
  std::string Scenario = "default";
  std::string Kinds = "all";
  bool NoTrace = false;
  std::string TraceJson;
  std::string Timeline;
  std::string Images;
};

// The images built beside this program: <build>/bin/boardsim and <build>/images/*.so.
std::string DefaultImageDir() {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  return (Self.parent_path().parent_path() / "images").string();
}

template <typename Writer>
void WriteFile(const std::string &Path, const char *Option, Writer &&Write) {
  std::ofstream Out(Path);
  if (!Out) {
    std::cerr << "boot: " << Option << " " << Path << ": cannot be written\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  Write(Out);
}

void Boot(const BootArguments &A) {
  std::string Error;
  const std::optional<emu::KindFilter> Filter = emu::KindFilter::Parse(A.Kinds, Error);
  if (!Filter) {
    std::cerr << "boot: --kinds: " << Error << "\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  const emu::Scenario S = boardsim::LoadScenarioOrExit(A.Scenario);
  emu::BootResult Result;
  try {
    Result = emu::BootBoard(S, emu::BoardImages::InDirectory(A.Images.empty() ? DefaultImageDir() : A.Images));
  } catch (const emu::BoardError &E) {
    std::cerr << "boot: " << E.what() << "\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  if (!A.NoTrace) emu::WriteTraceText(std::cout, Result, *Filter);
  emu::WriteBootSummary(std::cout, Result);
  // The files may be a terminal or standard output itself: the summary comes first.
  std::cout.flush();
  if (!A.TraceJson.empty()) {
    WriteFile(A.TraceJson, "--trace-json", [&](std::ostream &Out) { emu::WriteTraceJsonLines(Out, Result); });
  }
  if (!A.Timeline.empty()) {
    WriteFile(A.Timeline, "--timeline", [&](std::ostream &Out) { emu::WriteTimeline(Out, Result); });
  }
  const int Code = emu::BootExitCode(Result.Outcome);
  if (Code != boardsim::kExitOk) boardsim::ExitWith(Code);
}

}  // namespace

void AddBootCommand(CLI::App &App) {
  auto A = std::make_shared<BootArguments>();
  auto *Cmd = App.add_subcommand("boot", "Boot the platform on the board a scenario describes and show the boot");
  Cmd->footer(
      "Exit status: 0 the boot completed, 1 a module's entry failed, 3 the board halted with a post code, "
      "2 bad input (scenario, option, image).");
  Cmd->add_option("SCENARIO", A->Scenario, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Cmd->add_option("--kinds", A->Kinds,
                  std::string("Event kinds the trace shows, comma-separated: ") + emu::KindGroupNames() + ", all")
      ->capture_default_str();
  Cmd->add_flag("--no-trace", A->NoTrace, "Print only the summary");
  Cmd->add_option("--trace-json", A->TraceJson, "Write the trace as JSON lines to FILE (docs/trace-schema.md)");
  Cmd->add_option("--timeline", A->Timeline, "Write the timeline in the Chrome trace-event format to FILE (Perfetto)");
  Cmd->add_option("--images", A->Images, "Directory of PlatformPei.so, PlatformDxe.so and PlatformSmm.so "
                                         "(default: the images built beside boardsim)");
  Cmd->callback([A] { Boot(*A); });
}
