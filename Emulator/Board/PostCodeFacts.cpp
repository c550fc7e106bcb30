#include "Board/PostCodeFacts.h"

#include "Devices/PostCodeHaltWatch.h"
#include "Machine/Trace.h"
#include "Views/TraceKinds.h"

namespace emu {

PostCodeFacts::PostCodeFacts(Trace &T, PostCodePorts &Ports) : mTrace(T), mPorts(Ports) {
  Ports.Port80.AddListener([this](const PostCodeWrite &W) { OnPort80(W.Width, W.Value); });
}

void PostCodeFacts::OnPort80(unsigned Width, uint32_t Value) {
  const std::vector<uint16_t> &Markers = mPorts.PortE0.Writes();
  if (Markers.size() == mMarkersSeen) return;
  mMarkersSeen = Markers.size();
  // The code follows the marker directly; anything else on port 0x80 after it is not a code.
  if (Markers.back() != 0xDEAD || Width != 4) return;
  const TraceEvent &E = mTrace.Add({.Kind = EventKind::Fact, .Width = 4, .Address = PostCodePort80::kPort,
                                    .Value = Value, .Who = RunningModule(mTrace), .What = "post-code",
                                    .Text = "post code " + DescribePostCode(Value)});
  mAnnouncements.push_back({Value, E.Sequence});
}

}  // namespace emu
