/*
 * Builds the board's debug channels and SMBus devices from the scenario, writes the scenario's
 * debug settings into loaded images, and gathers what the channels decoded into a DebugOutput
 * after the boot.
 */
#include "Board/BoardScenario.h"

#include "Board/Board.h"
#include "Board/BootResult.h"
#include "Debug/DebugChannels.h"
#include "Debug/DebugChannelsView.h"
#include "Debug/DebugSettingsImage.h"
#include "Devices/Smbus/SmbusScenario.h"
#include "Scenario/ScenarioParser.h"

namespace emu {

std::shared_ptr<DebugChannels> AttachDebugChannels(Machine &M, const Scenario &S, PostCodePort80 &Port80) {
  return std::make_shared<DebugChannels>(M, S, &Port80);
}

void AttachSmbus(SmbusBus &Bus, const Scenario &S) {
  try {
    AttachScenarioSmbus(Bus, S);
  } catch (const ScenarioError &E) {
    // The scenario's parse error is passed on as a BoardError with the same message, so callers of
    // the board deal with one error type.
    throw BoardError(E.what());
  }
}

bool ApplyDebugSettings(const HostImage &Image, const Scenario &S) { return OverrideDebugSettings(Image, S.Debug); }

void ReadDebugOutput(const DebugChannels &Channels, std::optional<Debugger::ControlBufferPlace> ControlBuffer,
                     DebugOutput &Out) {
  for (const RedirectIoDecoder::Message &M : Channels.Redirect().Messages()) Out.RedirectMessages.push_back(M.Text);
  for (const DebugChannels::UartChannel &U : Channels.Uarts()) {
    const std::vector<uint8_t> &Bytes = U.Device->Transmitted();
    // The transmitted bytes are copied unchanged, line endings included.
    Out.Uarts.push_back({U.Device->Name(), std::string(Bytes.begin(), Bytes.end())});
  }
  if (const Debugger *D = Channels.GetDebugger()) {
    for (const Debugger::HandOver &H : D->HandOvers()) Out.HandOvers.push_back({H.Address, H.Count, H.Caught, H.Text});
    Out.Announcements = D->Announcements();
    if (ControlBuffer) {
      // Fill and held text are set only when a module found the control buffer and the debugger
      // could read it; otherwise these fields keep their prior values.
      if (auto B = D->ReadControlBuffer(*ControlBuffer)) {
        Out.ControlBufferFill = B->FillCount;
        Out.ControlBufferText = B->Held;
      }
    }
  }
  Out.Rendered = RenderDebugChannels(Channels, ControlBuffer);
}

}  // namespace emu
