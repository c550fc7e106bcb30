#include "Firmware/TplLimits.h"


namespace emu {

namespace {

using Rule = TplLimit::Rule;

// One row per service of the boot-services and runtime-services tables. The memory services
// (pool and pages, the memory map) share one row of the UEFI table, as do the protocol handler
// services and the time, variable and capsule services.
struct Row {
  std::string_view Service;
  TplLimit Limit;
};

constexpr Row kLimits[] = {
    // Memory allocation.
    {"AllocatePages", {Rule::AtMost, TPL_NOTIFY}},
    {"FreePages", {Rule::AtMost, TPL_NOTIFY}},
    {"GetMemoryMap", {Rule::AtMost, TPL_NOTIFY}},
    {"AllocatePool", {Rule::AtMost, TPL_NOTIFY}},
    {"FreePool", {Rule::AtMost, TPL_NOTIFY}},
    // Protocol handler services.
    {"InstallProtocolInterface", {Rule::AtMost, TPL_NOTIFY}},
    {"ReinstallProtocolInterface", {Rule::AtMost, TPL_NOTIFY}},
    {"UninstallProtocolInterface", {Rule::AtMost, TPL_NOTIFY}},
    {"InstallMultipleProtocolInterfaces", {Rule::AtMost, TPL_NOTIFY}},
    {"UninstallMultipleProtocolInterfaces", {Rule::AtMost, TPL_NOTIFY}},
    {"HandleProtocol", {Rule::AtMost, TPL_NOTIFY}},
    {"RegisterProtocolNotify", {Rule::AtMost, TPL_NOTIFY}},
    {"LocateHandle", {Rule::AtMost, TPL_NOTIFY}},
    {"LocateHandleBuffer", {Rule::AtMost, TPL_NOTIFY}},
    {"LocateDevicePath", {Rule::AtMost, TPL_NOTIFY}},
    {"LocateProtocol", {Rule::AtMost, TPL_NOTIFY}},
    {"OpenProtocol", {Rule::AtMost, TPL_NOTIFY}},
    {"CloseProtocol", {Rule::AtMost, TPL_NOTIFY}},
    {"OpenProtocolInformation", {Rule::AtMost, TPL_NOTIFY}},
    {"ProtocolsPerHandle", {Rule::AtMost, TPL_NOTIFY}},
    {"InstallConfigurationTable", {Rule::AtMost, TPL_NOTIFY}},
    // Events, timers and task priority.
    {"CreateEvent", {Rule::Below, TPL_HIGH_LEVEL}},
    {"CreateEventEx", {Rule::Below, TPL_HIGH_LEVEL}},
    {"CloseEvent", {Rule::Below, TPL_HIGH_LEVEL}},
    {"CheckEvent", {Rule::Below, TPL_HIGH_LEVEL}},
    {"SetTimer", {Rule::Below, TPL_HIGH_LEVEL}},
    {"SignalEvent", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"WaitForEvent", {Rule::Exactly, TPL_APPLICATION}},
    {"RaiseTPL", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"RestoreTPL", {Rule::AtMost, TPL_HIGH_LEVEL}},
    // Images and driver connection.
    {"LoadImage", {Rule::Below, TPL_CALLBACK}},
    {"StartImage", {Rule::Below, TPL_CALLBACK}},
    {"Exit", {Rule::Below, TPL_CALLBACK}},
    {"UnloadImage", {Rule::Below, TPL_CALLBACK}},
    {"ExitBootServices", {Rule::Exactly, TPL_APPLICATION}},
    {"ConnectController", {Rule::Below, TPL_CALLBACK}},
    {"DisconnectController", {Rule::Below, TPL_CALLBACK}},
    {"SetWatchdogTimer", {Rule::Below, TPL_CALLBACK}},
    // Miscellaneous boot services.
    {"Stall", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"CopyMem", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"SetMem", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"GetNextMonotonicCount", {Rule::AtMost, TPL_HIGH_LEVEL}},
    {"CalculateCrc32", {Rule::AtMost, TPL_HIGH_LEVEL}},
    // Runtime services.
    {"GetTime", {Rule::AtMost, TPL_CALLBACK}},
    {"SetTime", {Rule::AtMost, TPL_CALLBACK}},
    {"GetVariable", {Rule::AtMost, TPL_CALLBACK}},
    {"GetNextVariableName", {Rule::AtMost, TPL_CALLBACK}},
    {"SetVariable", {Rule::AtMost, TPL_CALLBACK}},
    {"QueryVariableInfo", {Rule::AtMost, TPL_CALLBACK}},
    {"ResetSystem", {Rule::AtMost, TPL_HIGH_LEVEL}},
};

}  // namespace

bool TplLimit::Allows(EFI_TPL Tpl) const {
  switch (Kind) {
    case Rule::AtMost: return Tpl <= Level;
    case Rule::Below: return Tpl < Level;
    case Rule::Exactly: return Tpl == Level;
  }
  return false;
}

std::string TplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
  }
  return "TPL " + std::to_string(Tpl);
}

std::string TplLimit::Describe() const {
  const std::string Level_ = "TPL " + std::to_string(Level) + " (" + TplName(Level) + ")";
  switch (Kind) {
    case Rule::AtMost: return "up to " + Level_;
    case Rule::Below: return "below " + Level_;
    case Rule::Exactly: return "only at " + Level_;
  }
  return Level_;
}

std::optional<TplLimit> TplLimitOf(std::string_view Service) {
  for (const Row &R : kLimits) {
    if (R.Service == Service) {
      return R.Limit;
    }
  }
  return std::nullopt;
}

}  // namespace emu
