// `boardsim smm [SCENARIO] [--smi KIND]... [--dxe-image FILE] [--smm-image FILE]`: starts the
// scenario's 64-bit modules around the SMM driver, signals ReadyToBoot, raises the scenario's SMIs
// and those given on the command line, and shows in order what the SMM driver asked of the
// firmware and what the SMM face did; then the SMRAM ranges, the SMI registrations and handler
// calls, and each module's status.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "Firmware/Text.h"
#include "ScenarioFiles.h"
#include "Smm/SmmBoot.h"

namespace {

namespace fs = std::filesystem;

// An image built beside this program: <build>/bin/boardsim and <build>/images/<Name>.so.
std::string ImageBesideProgram(const std::string &Name) {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  return (Self.parent_path().parent_path() / "images" / (Name + ".so")).string();
}

// The label of an event this command shows, or nullptr for one it leaves out: the SMM driver's
// own calls and callbacks, the SMM face's steps, and every error.
const char *Label(const emu::TraceEvent &E) {
  using emu::EventKind;
  if (E.Kind == EventKind::Error) return "error";
  if (E.Who != "PlatformSmm" && E.Who != "smm") return nullptr;
  switch (E.Kind) {
    case EventKind::Service: return "service";
    case EventKind::Callback: return "run";
    case EventKind::Phase: return "phase";
    case EventKind::Fact: return "fact";
    case EventKind::Halt: return "halt";
    default: return nullptr;
  }
}

}  // namespace

void AddSmmCommand(CLI::App &App) {
  auto File = std::make_shared<std::string>("default");
  auto Smis = std::make_shared<std::vector<std::string>>();
  auto DxeImage = std::make_shared<std::string>();
  auto SmmImage = std::make_shared<std::string>();
  auto *Smm = App.add_subcommand("smm", "Start PlatformSmm on a scenario and show its SMM context, registrations and SMIs");
  Smm->add_option("SCENARIO", *File, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Smm->add_option("--smi", *Smis, "Raise this SMI after the scenario's own (s5, power-button); may repeat")
      ->check(CLI::IsMember({"s5", "power-button"}));
  Smm->add_option("--dxe-image", *DxeImage, "PlatformDxe image (default: the one built beside boardsim)");
  Smm->add_option("--smm-image", *SmmImage, "PlatformSmm image (default: the one built beside boardsim)");
  Smm->callback([File, Smis, DxeImage, SmmImage] {
    emu::Scenario S = boardsim::LoadScenarioOrExit(*File);
    for (const std::string &Smi : *Smis) {
      S.Sequence.Smis.push_back(Smi == "s5" ? emu::SmiKind::S5 : emu::SmiKind::PowerButton);
    }
    const emu::SmmBootImages Images{DxeImage->empty() ? ImageBesideProgram("PlatformDxe") : *DxeImage,
                                    SmmImage->empty() ? ImageBesideProgram("PlatformSmm") : *SmmImage};
    std::unique_ptr<emu::SmmBoot> Boot;
    try {
      Boot = std::make_unique<emu::SmmBoot>(S, Images);
      Boot->Run();
    } catch (const std::invalid_argument &E) {
      std::cerr << S.Name << ": " << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    } catch (const std::runtime_error &E) {  // an image that cannot be loaded, a HOB that cannot be laid out
      std::cerr << "smm: " << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    }

    std::cout << "scenario " << S.Name << ": modules";
    for (const std::string &Module : S.Sequence.Modules) {
      if (Module != "PlatformPei") std::cout << " " << Module;
    }
    std::cout << "; SMIs";
    if (S.Sequence.Smis.empty()) std::cout << " none";
    for (emu::SmiKind Smi : S.Sequence.Smis) std::cout << " (" << emu::SmmSmiName(Smi) << ")";
    std::cout << "\n";
    for (const emu::TraceEvent &E : Boot->GetTrace().Events()) {
      const char *L = Label(E);
      if (L == nullptr) continue;
      std::string Column = L;
      Column.resize(8, ' ');
      std::cout << Column << E.Text << "\n";
    }
    const auto &Ranges = Boot->SmramRanges();
    std::cout << "SMRAM: " << Ranges.size() << (Ranges.size() == 1 ? " range" : " ranges") << " reported\n";
    for (const EFI_SMRAM_DESCRIPTOR &R : Ranges) {
      std::cout << "  CpuStart " << emu::Hex(R.CpuStart) << ", size " << emu::Hex(R.PhysicalSize) << ", state "
                << emu::Hex(R.RegionState) << "\n";
    }
    const std::string Report = Boot->SmmReport();
    std::cout << (Report.empty() ? std::string("no SMI registrations\n") : Report);
    if (Boot->Halt()) std::cout << "halted with post code " << emu::Hex(*Boot->Halt()) << "\n";
    for (const auto &[Module, Status] : Boot->Statuses()) {
      std::cout << Module << ": " << emu::StatusName(Status) << "\n";
    }
  });
}
