/*
 * Turns a BootResult into one Chrome trace-event JSON document on a single line. The document
 * starts with metadata that names the process and thread, then one complete event per phase or
 * step span. SliceBuilder then walks the trace events once, keeping a stack of open callback
 * slices. It turns each begin and end pair into a nested complete event and each halt and post
 * code into an instant. Everything shares one process and thread id, so the viewer nests slices
 * only by their times.
 */
#include "Views/Timeline.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "Firmware/Text.h"
#include "Views/TraceKinds.h"

namespace emu {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kPid = 1;
constexpr int kTid = 1;

// The trace format counts ts and dur in microseconds, so 1500 ns becomes 1.5.
double Micros(uint64_t Ns) { return double(Ns) / 1000.0; }

Json Complete(const std::string &Name, const char *Category, uint64_t StartNs, uint64_t EndNs, Json Args = Json::object()) {
  Json E;
  E["name"] = Name;
  E["cat"] = Category;
  E["ph"] = "X";
  E["ts"] = Micros(StartNs);
  // A slice ending at or before its start gets duration 0 rather than an unsigned wrap to a huge
  // value.
  E["dur"] = Micros(EndNs > StartNs ? EndNs - StartNs : 0);
  E["pid"] = kPid;
  E["tid"] = kTid;
  E["args"] = std::move(Args);
  return E;
}

Json Instant(const std::string &Name, const char *Category, uint64_t AtNs, Json Args) {
  Json E;
  E["name"] = Name;
  E["cat"] = Category;
  E["ph"] = "i";
  // Scope "t" pins the instant to the thread rather than the whole process.
  E["s"] = "t";
  E["ts"] = Micros(AtNs);
  E["pid"] = kPid;
  E["tid"] = kTid;
  E["args"] = std::move(Args);
  return E;
}

// A callback slice that has begun, and the event that ends it (What, Who).
struct OpenSlice {
  // Index of the beginning event in BootResult::Events, read again when the slice closes for its
  // time, who and sequence.
  size_t Begin;
  std::string Name;
  const char *Category;
  std::string EndWhat;
  std::string EndWho;
};

// How an event begins a slice, if it does.
std::optional<OpenSlice> BeginOf(size_t Index, const TraceEvent &E) {
  // The NIC-MAC call is ended by a nic-macs event from "consumer", so its end is matched on that
  // name rather than on the caller's Who.
  if (E.Kind != EventKind::Callback) return std::nullopt;
  if (E.What == "entry") return OpenSlice{Index, E.Text, "entry", "entry-return", E.Who};
  if (E.What == "notify") return OpenSlice{Index, E.Text, "callback", "notify-return", E.Who};
  if (E.What == "smi-handler") return OpenSlice{Index, E.Text, "smi", "smi-handler-return", E.Who};
  if (E.What == "GetOnboardNicMacAddresses") return OpenSlice{Index, E.Text, "callback", "nic-macs", "consumer"};
  return std::nullopt;
}

class SliceBuilder {
 public:
  // Holds references only: the result and the events array must outlive the builder.
  SliceBuilder(const BootResult &R, Json &Events) : mResult(R), mEvents(Events) {}

  void Feed(size_t Index) {
    const TraceEvent &E = mResult.Events[Index];
    const bool Marker = E.Kind == EventKind::Phase && E.Who == "board" && (E.What == "phase" || E.What == "step");
    // A board phase or step marker or a halt closes every open slice at its time, so no slice
    // crosses a step; this is where a DXE notification, whose return is not traced, ends.
    if (Marker || E.Kind == EventKind::Halt) {
      CloseAll(E.TimeNs);
    } else if (auto Slice = BeginOf(Index, E)) {
      mOpen.push_back(*Slice);
    } else if (EndsModuleCall(E)) {
      CloseMatching(E);
    }
    // Instants are added after any closing, so slices that end at a halt come before the halt's
    // own event.
    if (E.Kind == EventKind::Halt) {
      mEvents.push_back(Instant(E.Text, "halt", E.TimeNs, {{"code", Hex(E.Value)}, {"seq", E.Sequence}}));
    } else if (E.Kind == EventKind::Fact && E.What == "post-code") {
      mEvents.push_back(Instant(E.Text, "post-code", E.TimeNs, {{"module", E.Who}, {"seq", E.Sequence}}));
    }
  }

  void CloseAll(uint64_t AtNs) {
    while (!mOpen.empty()) Close(AtNs);
  }

 private:
  void CloseMatching(const TraceEvent &E) {
    // Searches from the innermost slice outward for one waiting on this What and Who; slices
    // opened inside it close first at the same time without a status. With [entry A, notify B]
    // open, A's entry-return closes B, then A. An end with no match is ignored.
    for (size_t Depth = mOpen.size(); Depth-- > 0;) {
      if (mOpen[Depth].EndWhat == E.What && mOpen[Depth].EndWho == E.Who) {
        while (mOpen.size() > Depth + 1) Close(E.TimeNs);
        Close(E.TimeNs, &E);
        return;
      }
    }
  }

  void Close(uint64_t AtNs, const TraceEvent *End = nullptr) {
    const OpenSlice S = mOpen.back();
    mOpen.pop_back();
    const TraceEvent &Begin = mResult.Events[S.Begin];
    // who and seq come from the beginning event, so a slice keeps its caller's identity even when
    // a different event closes it.
    Json Args = {{"who", Begin.Who}, {"seq", Begin.Sequence}};
    // Entries and SMI handlers return a status; notifications return nothing.
    if (End != nullptr && (End->What == "entry-return" || End->What == "smi-handler-return")) {
      Args["status"] = StatusName(End->Value);
    }
    mEvents.push_back(Complete(S.Name, S.Category, Begin.TimeNs, AtNs, std::move(Args)));
  }

  const BootResult &mResult;
  Json &mEvents;
  std::vector<OpenSlice> mOpen;
};

}  // namespace

void WriteTimeline(std::ostream &Out, const BootResult &Result) {
  Json Events = Json::array();
  Events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", kPid}, {"args", {{"name", "board: " + Result.Scenario}}}});
  Events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", kPid}, {"tid", kTid}, {"args", {{"name", "boot processor"}}}});
  for (const BootSpan &S : Result.Spans) {
    const bool Phase = S.Kind == BootSpan::Level::Phase;
    Events.push_back(Complete(S.Name, Phase ? "phase" : "step", S.StartNs, S.EndNs, {{"events", S.EndEvent - S.FirstEvent}}));
  }
  SliceBuilder Slices(Result, Events);
  for (size_t Index = 0; Index < Result.Events.size(); Index++) Slices.Feed(Index);
  // Slices still open at the end close at the last event's time, or at 0 when the trace is empty.
  Slices.CloseAll(Result.Events.empty() ? 0 : Result.Events.back().TimeNs);
  Json Document;
  Document["traceEvents"] = std::move(Events);
  Document["displayTimeUnit"] = "ns";
  Document["otherData"] = {{"scenario", Result.Scenario}, {"outcome", BootOutcomeName(Result.Outcome)}};
  // The replace handler puts U+FFFD in place of invalid UTF-8 in names instead of throwing
  // mid-write.
  Out << Document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace emu
