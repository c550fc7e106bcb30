// `boardsim debug [SCENARIO] [--level LEVEL] [FORMAT...]`: a small print run on the board a
// scenario describes. The debug print probe image starts with the scenario's build-time debug
// settings (its constructor pass may re-arm the debugger channel), prints each FORMAT at LEVEL,
// and every debug channel is shown decoded: redirect-IO messages, UART output, the debugger's
// hand-overs and the fill state of its control buffer.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Debug/DebugChannelsView.h"
#include "Debug/DebugPrintRun.h"
#include "DebugPrint.h"
#include "Firmware/Images.h"
#include "Hob/HobList.h"
#include "ScenarioFiles.h"

namespace {

struct DebugOptions {
  std::string File = "default";
  uint64_t Level = DEBUG_LEVEL_PLATFORM;
  std::vector<std::string> Formats{"Debug print check\\n"};
};

// \n, \r, \t and \\ in a format typed on the command line.
std::string Unescape(const std::string &Text) {
  std::string Out;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Text[Index] != '\\' || Index + 1 == Text.size()) {
      Out.push_back(Text[Index]);
      continue;
    }
    switch (Text[++Index]) {
      case 'n': Out.push_back('\n'); break;
      case 'r': Out.push_back('\r'); break;
      case 't': Out.push_back('\t'); break;
      case '\\': Out.push_back('\\'); break;
      default: Out.push_back('\\'), Out.push_back(Text[Index]); break;
    }
  }
  return Out;
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

void Run(const DebugOptions &Options) {
  const emu::Scenario S = boardsim::LoadScenarioOrExit(Options.File);
  std::unique_ptr<emu::DebugPrintRun> Board;
  try {
    Board = emu::DebugPrintRun::FromScenario(S, BOARDSIM_DEBUG_PRINT_PROBE_IMAGE);
  } catch (const emu::HobListError &Error) {
    std::cerr << Options.File << ": " << Error.what() << "\n";
    boardsim::ExitWith(boardsim::kExitBadInput);
  }
  const DEBUG_PRINT_SETTINGS Settings = Board->Settings();
  std::cout << "debug print on " << S.Name << ": DebugOutputEnable " << unsigned(Settings.DebugOutputEnable)
            << ", DbgPortAllowed " << unsigned(Settings.DbgPortAllowed) << ", DefaultLevelMask "
            << Hex(Settings.DefaultLevelMask) << ", UartBaseAddress " << Hex(Settings.UartBaseAddress)
            << ", RedirectIoPort " << Hex(Settings.RedirectIoPort) << "\n";
  Board->Start();
  for (const std::string &Format : Options.Formats) {
    const std::string Text = Unescape(Format);
    std::cout << "print at level " << Hex(Options.Level) << ": " << emu::QuoteDebugText(Text) << "\n";
    // Conversions that take an argument read zero.
    Board->Print(Options.Level, Text, std::vector<uint64_t>(16, 0));
  }
  std::cout << emu::RenderDebugChannels(Board->Channels(), Board->FoundControlBuffer());
}

}  // namespace

void AddDebugCommand(CLI::App &App) {
  auto Options = std::make_shared<DebugOptions>();
  auto *Command = App.add_subcommand("debug", "Print through the debug print service and show every debug channel");
  Command->add_option("SCENARIO", Options->File, "Scenario file, or the name of a bundled scenario")
      ->capture_default_str();
  Command->add_option("--level", Options->Level, "Message level (a 64-bit mask)")->capture_default_str();
  Command->add_option("--format", Options->Formats,
                      "Format to print (repeatable; \\n, \\r, \\t and \\\\ are escapes; arguments read 0)")
      ->capture_default_str();
  Command->callback([Options] { Run(*Options); });
}
