// `boardsim dxe [SCENARIO] [--image FILE] [--accesses]`: runs the DXE phase of a scenario with the
// PlatformDxe image (trigger installations, ReadyToBoot, one GetOnboardNicMacAddresses call) and
// prints what happened in order: the driver's service calls, PCI configuration accesses, the
// outside modules' calls, the notifications, and the MAC lists the consumer got. Runs of identical
// lines (a polled flag) are shown once with their count.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Dxe/DxeScenarioRun.h"
#include "Firmware/Images.h"
#include "Firmware/Text.h"
#include "ScenarioFiles.h"

namespace {

namespace fs = std::filesystem;

// The image built beside this program: <build>/bin/boardsim and <build>/images/PlatformDxe.so.
std::string DefaultImage() {
  std::error_code Error;
  const fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  return (Self.parent_path().parent_path() / "images" / "PlatformDxe.so").string();
}

// The label of an event this command shows, or nullptr for one it leaves out.
const char *Label(const emu::TraceEvent &E, bool Accesses) {
  using emu::EventKind;
  switch (E.Kind) {
    case EventKind::Service: return E.Who == "host" ? "outside" : "service";
    case EventKind::Callback: return "run";
    case EventKind::Phase: return "phase";
    case EventKind::Error: return "error";
    case EventKind::Fact:
      if (E.What == "pci-config") return "pci";
      if (E.What == "nic-macs") return "macs";
      return "fact";
    default: return Accesses ? "access" : nullptr;
  }
}

std::string AccessText(const emu::TraceEvent &E) {
  return std::string(emu::EventKindName(E.Kind)) + " " + emu::Hex(E.Address) + " w" + std::to_string(E.Width) + " " +
         emu::Hex(E.Value) + (E.Who.empty() ? "" : " " + E.Who);
}

}  // namespace

void AddDxeCommand(CLI::App &App) {
  auto File = std::make_shared<std::string>("default");
  auto Image = std::make_shared<std::string>();
  auto Accesses = std::make_shared<bool>(false);
  auto *Dxe = App.add_subcommand("dxe", "Run PlatformDxe on a scenario and show its services, PCI accesses and NIC MACs");
  Dxe->add_option("SCENARIO", *File, "Scenario file, or the name of a bundled scenario")->capture_default_str();
  Dxe->add_option("--image", *Image, "PlatformDxe image (default: the one built beside boardsim)");
  Dxe->add_flag("--accesses", *Accesses, "Also show every raw port and memory access");
  Dxe->callback([File, Image, Accesses] {
    emu::Scenario S = boardsim::LoadScenarioOrExit(*File);
    const std::string ImagePath = Image->empty() ? DefaultImage() : *Image;
    emu::DxeScenarioResult R;
    try {
      R = emu::RunDxeScenario(S, ImagePath);
    } catch (const std::invalid_argument &E) {
      std::cerr << S.Name << ": " << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    } catch (const emu::ImageError &E) {
      std::cerr << "dxe: " << E.what() << "\n";
      boardsim::ExitWith(boardsim::kExitBadInput);
    }
    std::cout << "scenario " << S.Name << ": trigger installed " << S.Sequence.TriggerInstallsBefore << "x before and "
              << S.Sequence.TriggerInstalls << "x after PlatformDxe, ReadyToBoot " << S.Sequence.ReadyToBootSignals
              << "x\n";
    std::string Previous;
    size_t Repeats = 0;
    auto Flush = [&] {
      if (Repeats > 0) std::cout << "        (the line above " << Repeats << " more times)\n";
      Repeats = 0;
    };
    for (const emu::TraceEvent &E : R.Events) {
      const char *L = Label(E, *Accesses);
      if (L == nullptr) continue;
      std::string Column = L;
      Column.resize(8, ' ');
      std::string Line = Column + (E.Text.empty() ? AccessText(E) : E.Text);
      if (Line == Previous) {
        Repeats++;
        continue;
      }
      Flush();
      std::cout << Line << "\n";
      Previous = std::move(Line);
    }
    Flush();
    std::cout << "PlatformDxe: " << (S.Sequence.Dispatches("PlatformDxe") ? emu::StatusName(R.Status) : "not dispatched") << "\n";
    if (R.NicMacs) {
      std::cout << "GetOnboardNicMacAddresses: " << emu::StatusName(R.NicMacs->Status) << "; " << R.NicMacs->Summary()
                << "\n";
    }
  });
}
