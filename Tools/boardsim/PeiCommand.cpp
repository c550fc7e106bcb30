// `boardsim pei [SCENARIO] [--image FILE]`: runs the PEI phase of a scenario with the PlatformPei
// image and prints what it did on the board: SMBus transfers, PCD writes and ConfigureChannel
// calls, in the order they happened, with the notifications that caused them.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "Commands.h"
#include "Firmware/Images.h"
#include "Firmware/Text.h"
#include "Pei/PeiScenarioRun.h"
#include "Scenario/ScenarioParser.h"
#include "ScenarioFiles.h"

namespace {

namespace fs = std::filesystem;

// The image built beside this program: <build>/bin/boardsim and <build>/images/PlatformPei.so.
std::string DefaultImage() {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  return (Self.parent_path().parent_path() / "images" / "PlatformPei.so").string();
}

std::string Hex(uint64_t Value) {
  std::ostringstream Out;
  Out << "0x" << std::hex << Value;
  return Out.str();
}

// The label of an event this command shows, or nullptr for one it leaves out.
const char *Label(const emu::TraceEvent &E) {
  using emu::EventKind;
  if (E.Kind == EventKind::Fact && (E.What == "smbus-read" || E.What == "smbus-write")) return "smbus";
  if (E.Kind == EventKind::Fact && E.What == "pcd-set") return "pcd";
  if (E.Kind == EventKind::Service && E.What == "ConfigureChannel") return "channel";
  if (E.Kind == EventKind::Callback && (E.What == "entry" || E.What == "notify")) return "run";
  if (E.Kind == EventKind::Phase && E.What == "entry-return") return "run";
  if (E.Kind == EventKind::Service && E.What == "InstallPpi" && E.Who != "PlatformPei") return "ppi";
  if (E.Kind == EventKind::Error) return "error";
  return nullptr;
}

}  // namespace

void AddPeiCommand(CLI::App &App) {
  auto File = std::make_shared<std::string>("default");
  auto Image = std::make_shared<std::string>();
  auto *Pei = App.add_subcommand("pei", "Run the PEI phase of a scenario and show its SMBus, PCD and channel set-up work");
  Pei->add_option("SCENARIO", *File, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Pei->add_option("--image", *Image, "PlatformPei image (default: the one built beside boardsim)");
  Pei->callback([File, Image] {
    emu::Scenario S = boardsim::LoadScenarioOrExit(*File);
    const std::string ImagePath = Image->empty() ? DefaultImage() : *Image;
    emu::PeiScenarioResult R;
    try {
      R = emu::RunPeiScenario(S, ImagePath);
    } catch (const emu::ScenarioError &E) {
      std::cerr << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    } catch (const emu::ImageError &E) {
      std::cerr << "pei: " << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    }
    std::cout << "scenario " << S.Name << ": SMBus2 PPI " << emu::TimingName(S.Sequence.Smbus2Ppi)
              << ", ChannelSetupPpi " << emu::TimingName(S.Sequence.ChannelSetupPpi) << " PlatformPei\n";
    for (const emu::TraceEvent &E : R.Events) {
      if (const char *L = Label(E)) {
        std::string Column = L;
        Column.resize(8, ' ');
        std::cout << Column << E.Text << "\n";
      }
    }
    std::cout << "PlatformPei: " << (S.Sequence.Dispatches("PlatformPei") ? emu::StatusName(R.Status) : "not dispatched") << "\n";
    std::cout << "PCD afterwards:";
    for (uint32_t Token : {413u, 414u, 494u, 495u}) {
      if (R.Pcds.count(Token) != 0) {
        std::cout << " " << Token << "=" << Hex(R.Pcds[Token]);
      }
    }
    std::cout << "\n";
  });
}
