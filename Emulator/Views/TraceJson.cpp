/*
 * Writes the trace as JSON lines, one object per event in trace order. Two SpanCursors, one for
 * phases and one for steps, give each event the name of the span holding it in a single forward
 * pass. Texts are escaped to ASCII and numbers go out as hexadecimal strings.
 */
#include "Views/TraceJson.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Views/TraceKinds.h"

namespace emu {

namespace {

// Unpadded uppercase hexadecimal with a 0x prefix: 255 gives "0xFF".
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Texts carry bytes the modules wrote (debug text); keep them valid UTF-8 by showing bytes
// outside ASCII as \xNN.
std::string Printable(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char C : Text) {
    if (C < 0x80) {
      Out.push_back(char(C));
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", C);
      Out += Escape;
    }
  }
  return Out;
}

// The spans hold events in order, so one pass keeps the current phase and step.
class SpanCursor {
 public:
  SpanCursor(const std::vector<BootSpan> &Spans, BootSpan::Level Level) {
    for (const BootSpan &S : Spans) {
      if (S.Kind == Level) mSpans.push_back(&S);
    }
  }
  // Spans end before EndEvent, and the cursor never moves back, so calls must come with indices
  // that never decrease; an index between spans or past the last one gives "".
  std::string At(size_t Event) {
    while (mNext < mSpans.size() && mSpans[mNext]->EndEvent <= Event) mNext++;
    if (mNext < mSpans.size() && mSpans[mNext]->FirstEvent <= Event) return mSpans[mNext]->Name;
    return {};
  }

 private:
  std::vector<const BootSpan *> mSpans;
  size_t mNext = 0;
};

}  // namespace

void WriteTraceJsonLines(std::ostream &Out, const BootResult &Result) {
  SpanCursor Phases(Result.Spans, BootSpan::Level::Phase);
  SpanCursor Steps(Result.Spans, BootSpan::Level::Step);
  for (size_t Index = 0; Index < Result.Events.size(); Index++) {
    const TraceEvent &E = Result.Events[Index];
    nlohmann::ordered_json J;
    J["seq"] = E.Sequence;
    J["time_ns"] = E.TimeNs;
    J["phase"] = Phases.At(Index);
    J["step"] = Steps.At(Index);
    J["kind"] = EventKindName(E.Kind);
    J["group"] = KindGroupName(GroupOf(E.Kind));
    J["who"] = Printable(E.Who);
    J["what"] = Printable(E.What);
    J["text"] = Printable(E.Text);
    J["width"] = E.Width;
    J["address"] = Hex(E.Address);
    J["value"] = Hex(E.Value);
    // Each object is dumped on its own line with no indentation, one line per event.
    Out << J.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
}

}  // namespace emu
