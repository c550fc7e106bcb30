/*
 * Builds one debug print session in a fixed order: CPU state, post-code ports, debug channels
 * (given port 80 so the redirect decoder can share it), firmware with the scenario's HOB list,
 * then the probe image with its debug settings overwritten. Start runs the image's entry, and
 * Print calls the image's print function by symbol, passing the argument slots as its variadic
 * list. FoundControlBuffer finds the debugger's buffer again by handle in the image's early-heap
 * list.
 */
#include "Debug/DebugPrintRun.h"

#include <stdexcept>

#include "Debug/DebugSettingsImage.h"
#include "Firmware/Firmware.h"
#include "Hob/HeapListView.h"
#include "Hob/HobList.h"

namespace emu {

namespace {

constexpr char kEntrySymbol[] = "DebugPrintProbeEntry";
constexpr char kPrintSymbol[] = "DebugPrintProbePrint";
using ProbePrint = VOID(EFIAPI *)(UINT64 Level, CONST CHAR8 *Format, VA_LIST Args);

}  // namespace

DebugPrintRun::DebugPrintRun(const Scenario &S, const std::string &ProbeImage)
    : mControlBufferHandle(S.ControlBufferHandle().value_or(0xA014)) {
  ApplyCpuConfig(mMachine, S.Cpu);
  mPostCodes = std::make_unique<PostCodePorts>(mMachine);
  mChannels = std::make_unique<DebugChannels>(mMachine, S, &mPostCodes->Port80);
  mFirmware = std::make_unique<Firmware>(mMachine);
  PublishHobList(*mFirmware, S);
  mImage = &mFirmware->Images().Load(ProbeImage);
  // A false result means the image has no settings record, so the run stops here, before anything
  // executes.
  if (!OverrideDebugSettings(*mImage, S.Debug)) {
    throw std::runtime_error(ProbeImage + ": no " DEBUG_PRINT_SETTINGS_SYMBOL " record (not a debug print probe image)");
  }
}

// The firmware (and the image with it) goes before the devices and the machine.
DebugPrintRun::~DebugPrintRun() {
  mFirmware.reset();
  mChannels.reset();
  mPostCodes.reset();
}

void DebugPrintRun::Start() { mFirmware->CallEntry(*mImage, kEntrySymbol); }

void DebugPrintRun::Print(uint64_t Level, const std::string &Format, std::vector<uint64_t> Slots) {
  // The symbol is looked up on every call, so a non-probe image fails here and not at load time.
  auto Fn = reinterpret_cast<ProbePrint>(mImage->Symbol(kPrintSymbol));
  if (Fn == nullptr) {
    throw std::runtime_error(mImage->Path + ": no " + kPrintSymbol + " (not a debug print probe image)");
  }
  Slots.push_back(0);  // keeps the list valid for a format that takes nothing
  // The data pointer of the 8-byte slots stands in for the variadic list. Slots is captured by
  // reference and lives until Run returns.
  mFirmware->Run([&] { Fn(Level, Format.c_str(), reinterpret_cast<VA_LIST>(Slots.data())); });
}

// Dereferencing here relies on the constructor having already found the settings record.
DEBUG_PRINT_SETTINGS DebugPrintRun::Settings() const { return *ReadDebugSettings(*mImage); }

std::optional<Debugger::ControlBufferPlace> DebugPrintRun::FoundControlBuffer() {
  // The heap list is read afresh on each call, and the first buffer with the handle wins.
  for (const HeapBufferRecord &B : ReadHeapList(*mFirmware, *mImage).Buffers) {
    if (B.Handle == mControlBufferHandle) {
      return Debugger::ControlBufferPlace{B.Data, B.Size};
    }
  }
  return std::nullopt;
}

}  // namespace emu
