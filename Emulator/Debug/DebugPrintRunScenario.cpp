// Reading a scenario for a print run, apart from the firmware's headers.
#include "Debug/DebugPrintRun.h"
#include "Debug/DebugSettingsImage.h"
#include "Hob/HobList.h"
#include "Scenario/Scenario.h"

namespace emu {

// Copies the scenario's processor state into the board and captures S by reference in all three
// callbacks, so S must outlive the returned run for as long as those callbacks can be called.
std::unique_ptr<DebugPrintRun> DebugPrintRun::FromScenario(const Scenario &S, const std::string &ProbeImage) {
  DebugPrintBoard Board;
  for (const auto &[Index, Value] : S.Cpu.Msrs) Board.Cpu.Msrs[Index] = Value;
  Board.Cpu.Dr2 = S.Cpu.Dr2;
  Board.Cpu.Dr3 = S.Cpu.Dr3;
  Board.Cpu.Dr7 = S.Cpu.Dr7;
  Board.Cpu.Cr4 = S.Cpu.Cr4;
  Board.Cpu.HaltBypassAnswer = S.Cpu.HaltBypass;
  // Each debugger device that carries a buffer overwrites the handle, so with several the last one
  // wins; with none the board keeps its default handle.
  for (const DeviceSpec &D : S.Devices) {
    if (const auto *Dbg = std::get_if<DebuggerSpec>(&D.Config); Dbg != nullptr && Dbg->Buffer) {
      Board.ControlBufferHandle = Dbg->Buffer->Handle;
    }
  }
  Board.AttachChannels = [&S](Machine &M, PostCodePort80 &Port80) {
    return std::make_unique<DebugChannels>(M, S, &Port80);
  };
  Board.PublishHobs = [&S](Firmware &F) { PublishHobList(F, S); };
  Board.ApplySettings = [&S](const HostImage &Image) { return OverrideDebugSettings(Image, S.Debug); };
  return std::make_unique<DebugPrintRun>(Board, ProbeImage);
}

}  // namespace emu
