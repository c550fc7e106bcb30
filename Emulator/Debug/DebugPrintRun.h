// A small print run on the board a scenario describes: the processor state, the post-code ports,
// the debug channels (UARTs, redirect-IO decoder, debugger), a firmware with the scenario's HOB
// list (the debugger's control buffer included), and the debug print probe image with the
// scenario's build-time debug settings put in place before its entry runs. The entry runs the
// constructor steps; Print then sends messages through the image's own debug print service.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Debug/DebugChannels.h"
#include "DebugPrintSettings.h"
#include "Devices/PostCodeHaltWatch.h"
#include "Machine/Machine.h"

namespace emu {

class Firmware;
struct HostImage;
struct Scenario;

class DebugPrintRun {
 public:
  // Loads ProbeImage (a DebugPrintProbe build). Throws ImageError for a bad image and
  // std::runtime_error when the image has no debug settings record or the HOB list cannot be
  // laid out.
  DebugPrintRun(const Scenario &S, const std::string &ProbeImage);
  static std::unique_ptr<DebugPrintRun> FromScenario(const Scenario &S, const std::string &ProbeImage) {
    return std::make_unique<DebugPrintRun>(S, ProbeImage);
  }
  ~DebugPrintRun();
  DebugPrintRun(const DebugPrintRun &) = delete;
  DebugPrintRun &operator=(const DebugPrintRun &) = delete;

  // Runs the image's entry: HOB list, early-heap list, then the debug print constructor pass.
  void Start();
  // PlatformDebugPrint(Level, Format, ...) in the image with the given 8-byte argument slots, on
  // the firmware's low stack (so the message buffer lies where the debugger can read it).
  void Print(uint64_t Level, const std::string &Format, std::vector<uint64_t> Slots = {});

  Machine &GetMachine() { return mMachine; }
  Firmware &GetFirmware() { return *mFirmware; }
  const DebugChannels &Channels() const { return *mChannels; }
  HostImage &Image() { return *mImage; }
  // The settings the image runs with.
  DEBUG_PRINT_SETTINGS Settings() const;
  // Where the image's early-heap list holds the debugger's control buffer, if it does.
  std::optional<Debugger::ControlBufferPlace> FoundControlBuffer();

 private:
  Machine mMachine;
  std::unique_ptr<PostCodePorts> mPostCodes;
  std::unique_ptr<DebugChannels> mChannels;
  std::unique_ptr<Firmware> mFirmware;
  HostImage *mImage = nullptr;
  uint32_t mControlBufferHandle;
};

}  // namespace emu
