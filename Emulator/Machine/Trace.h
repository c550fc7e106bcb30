// The ordered record of everything observable in a run. Every view (text, JSON lines, timeline)
// is rendered from these events.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

enum class EventKind : uint8_t {
  PortRead,
  PortWrite,
  MemRead,
  MemWrite,
  MsrRead,
  MsrWrite,
  RegisterRead,
  RegisterWrite,
  Service,   // a firmware service call: Who = caller image, What = service name, Text = arguments/result
  Callback,  // the firmware calling into a module (entry, notify function, handler)
  Fact,      // a decoded fact: SMBus transaction, PCD write, post code, debug text, ...
  Error,     // something the emulator refused or could not do (unknown MSR, undeclared PCD, ...)
  Halt,      // the machine stopped in a post-code halt
  Phase,     // a boot phase begins or ends
};

const char *EventKindName(EventKind Kind);

struct TraceEvent {
  uint64_t Sequence = 0;
  uint64_t TimeNs = 0;  // virtual clock
  EventKind Kind = EventKind::Fact;
  uint8_t Width = 0;     // bytes, for accesses
  uint64_t Address = 0;  // port, memory address, MSR or register number
  uint64_t Value = 0;
  std::string Who;   // image, device or face that produced the event
  std::string What;  // short name: service, fact type, device register
  std::string Text;  // human-readable detail
};

class Trace {
 public:
  using Listener = std::function<void(const TraceEvent &)>;

  TraceEvent &Add(TraceEvent Event);
  const std::vector<TraceEvent> &Events() const { return mEvents; }
  void Clear() { mEvents.clear(); }
  // Raw accesses may be left out of the record (for speed); decoded facts always stay.
  void SetRecordAccesses(bool Record) { mRecordAccesses = Record; }
  bool RecordAccesses() const { return mRecordAccesses; }
  void AddListener(Listener L) { mListeners.push_back(std::move(L)); }
  void SetClock(const uint64_t *NowNs) { mNowNs = NowNs; }

 private:
  std::vector<TraceEvent> mEvents;
  std::vector<Listener> mListeners;
  const uint64_t *mNowNs = nullptr;
  bool mRecordAccesses = true;
};

}  // namespace emu
