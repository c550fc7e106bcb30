// "debugger": the external hardware debugger on the debug port, and the control buffer it leaves
// for the firmware (handed over as a heap-buffer HOB under its handle).
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

DebugPortBufferSpec ReadBuffer(const Node &N, DebugPortBufferSpec Buffer) {
  Fields F(N, {"handle", "signature", "capacity", "fillCount", "printEnabled", "bufferedMode", "levelFilter", "text"});
  F.Read("handle", Buffer.Handle);
  F.Read("signature", Buffer.Signature);
  F.Read("capacity", Buffer.Capacity);
  F.Read("fillCount", Buffer.FillCount);
  F.Read("printEnabled", Buffer.PrintEnabled);
  F.Read("bufferedMode", Buffer.BufferedMode);
  F.Read("levelFilter", Buffer.LevelFilter);
  F.Read("text", Buffer.Text);
  if (Buffer.Text.size() > Buffer.Capacity)
    N.Fail("text of " + std::to_string(Buffer.Text.size()) + " bytes does not fit the capacity of " +
           std::to_string(Buffer.Capacity));
  return Buffer;
}

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Debugger = std::get<DebuggerSpec>(Config);
  F.Read("attached", Debugger.Attached);
  if (auto B = F.Get("buffer")) {
    if (B->Value().is_null())
      Debugger.Buffer.reset();
    else
      Debugger.Buffer = ReadBuffer(*B, Debugger.Buffer.value_or(DebugPortBufferSpec{}));
  }
}

}  // namespace

const DeviceKind kDebuggerKind = {
    "debugger", {"attached", "buffer"}, {}, [] { return DeviceConfig{DebuggerSpec{}}; }, Apply};

}  // namespace emu::scenario
