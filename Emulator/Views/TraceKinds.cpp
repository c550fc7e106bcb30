/*
 * Sorts trace event kinds into seven groups, names them, and parses a comma list of names into a
 * bitmask. The bit for a group is its enum value, which is why 0x7F means every group. It also
 * recognises the events that begin and end calls into module code. RunningModule pairs those
 * events, walking back from the newest, to find the call still running.
 */
#include "Views/TraceKinds.h"

#include <array>

namespace emu {

namespace {

// Listed in enum order so Parse can try each name; seven groups fill bits 0 to 6.
constexpr std::array<KindGroup, 7> kGroups{KindGroup::Access, KindGroup::Service, KindGroup::Callback, KindGroup::Fact,
                                           KindGroup::Error,  KindGroup::Halt,    KindGroup::Phase};

}  // namespace

// The eight port, memory, MSR and register kinds form the access group; the return after the
// switch only catches a value outside the enum.
KindGroup GroupOf(EventKind Kind) {
  switch (Kind) {
    case EventKind::PortRead:
    case EventKind::PortWrite:
    case EventKind::MemRead:
    case EventKind::MemWrite:
    case EventKind::MsrRead:
    case EventKind::MsrWrite:
    case EventKind::RegisterRead:
    case EventKind::RegisterWrite: return KindGroup::Access;
    case EventKind::Service: return KindGroup::Service;
    case EventKind::Callback: return KindGroup::Callback;
    case EventKind::Fact: return KindGroup::Fact;
    case EventKind::Error: return KindGroup::Error;
    case EventKind::Halt: return KindGroup::Halt;
    case EventKind::Phase: return KindGroup::Phase;
  }
  return KindGroup::Fact;
}

const char *KindGroupName(KindGroup Group) {
  switch (Group) {
    case KindGroup::Access: return "access";
    case KindGroup::Service: return "service";
    case KindGroup::Callback: return "callback";
    case KindGroup::Fact: return "fact";
    case KindGroup::Error: return "error";
    case KindGroup::Halt: return "halt";
    case KindGroup::Phase: return "phase";
  }
  return "?";
}

bool BeginsModuleCall(const TraceEvent &E) {
  return E.Kind == EventKind::Callback &&
         (E.What == "entry" || E.What == "notify" || E.What == "smi-handler" || E.What == "GetOnboardNicMacAddresses");
}

// The end events carry different kinds: entry-return is a Phase event, notify-return a Callback,
// and smi-handler-return and nic-macs are Facts.
bool EndsModuleCall(const TraceEvent &E) {
  return (E.Kind == EventKind::Phase && E.What == "entry-return") ||
         (E.Kind == EventKind::Callback && E.What == "notify-return") ||
         (E.Kind == EventKind::Fact && (E.What == "smi-handler-return" || E.What == "nic-macs"));
}

std::string RunningModule(const Trace &T) {
  const std::vector<TraceEvent> &Events = T.Events();
  size_t Returned = 0;
  // Walking back, each end waits for one begin; the first begin with no end waiting is the
  // innermost open call. For [entry A, notify B, notify-return], the return cancels B and A is
  // returned.
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    if (EndsModuleCall(*It)) {
      Returned++;
    } else if (BeginsModuleCall(*It)) {
      if (Returned == 0) return It->Who;
      Returned--;
    }
  }
  return {};
}

const char *KindGroupNames() { return "access, service, callback, fact, error, halt, phase"; }

std::optional<KindFilter> KindFilter::Parse(const std::string &List, std::string &Error) {
  uint32_t Mask = 0;
  size_t Start = 0;
  // Using <= checks the piece after a trailing comma too, so "service," and an empty list both
  // fail on the empty name.
  while (Start <= List.size()) {
    size_t End = List.find(',', Start);
    if (End == std::string::npos) End = List.size();
    std::string Name = List.substr(Start, End - Start);
    while (!Name.empty() && Name.front() == ' ') Name.erase(Name.begin());
    while (!Name.empty() && Name.back() == ' ') Name.pop_back();
    // "all" sets every bit but still combines with other names, so "all,fact" is accepted.
    bool Known = Name == "all";
    if (Known) Mask = 0x7F;
    for (KindGroup G : kGroups) {
      if (Name == KindGroupName(G)) {
        // The group's enum value is its bit: fact (3) sets 0x08.
        Mask |= 1u << unsigned(G);
        Known = true;
      }
    }
    if (!Known) {
      Error = "unknown kind \"" + Name + "\" (kinds: " + KindGroupNames() + ", all)";
      return std::nullopt;
    }
    Start = End + 1;
  }
  return KindFilter(Mask);
}

}  // namespace emu
