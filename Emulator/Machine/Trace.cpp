/*
 * Gives each EventKind its text name and appends events to a Trace, stamping each with its index
 * and, when a clock is set, the virtual time, before every listener sees it.
 */
#include "Trace.h"

namespace emu {

const char *EventKindName(EventKind Kind) {
  switch (Kind) {
    case EventKind::PortRead: return "port-read";
    case EventKind::PortWrite: return "port-write";
    case EventKind::MemRead: return "mem-read";
    case EventKind::MemWrite: return "mem-write";
    case EventKind::MsrRead: return "msr-read";
    case EventKind::MsrWrite: return "msr-write";
    case EventKind::RegisterRead: return "reg-read";
    case EventKind::RegisterWrite: return "reg-write";
    case EventKind::Service: return "service";
    case EventKind::Callback: return "callback";
    case EventKind::Fact: return "fact";
    case EventKind::Error: return "error";
    case EventKind::Halt: return "halt";
    case EventKind::Phase: return "phase";
  }
  // Reached only for a value outside the enumerators, such as one cast from a raw byte.
  return "unknown";
}

TraceEvent &Trace::Add(TraceEvent Event) {
  // Sequence is the event's index in mEvents, so numbering restarts at 0 after Clear.
  Event.Sequence = mEvents.size();
  if (mNowNs != nullptr) {
    Event.TimeNs = *mNowNs;
  }
  mEvents.push_back(std::move(Event));
  // Listeners run after the push, so they see the stored copy with Sequence and TimeNs filled in;
  // the returned reference lasts only until the next Add, since push_back may reallocate.
  for (const auto &L : mListeners) {
    L(mEvents.back());
  }
  return mEvents.back();
}

}  // namespace emu
