// The groups of trace events the views show or hide, and a filter over them. The names are the
// ones `boardsim boot --kinds` takes: access (port, memory, MSR and register accesses), service,
// callback, fact, error, halt, phase.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Machine/Trace.h"

namespace emu {

enum class KindGroup : uint8_t { Access, Service, Callback, Fact, Error, Halt, Phase };

KindGroup GroupOf(EventKind Kind);
const char *KindGroupName(KindGroup Group);
// "service,fact" etc.: every group name known.
const char *KindGroupNames();

// Calls into module code as the trace records them: an entry, a notification, an SMI handler or the
// consumer's call begins one; the matching entry-return, notify-return, smi-handler-return or
// nic-macs event ends it.
bool BeginsModuleCall(const TraceEvent &E);
bool EndsModuleCall(const TraceEvent &E);
// The image whose code runs now: the innermost call into module code that has not returned, or "".
std::string RunningModule(const Trace &T);

class KindFilter {
 public:
  static KindFilter All() { return KindFilter(0x7F); }
  // A comma-separated list of group names ("service,fact,halt"); "all" names every group.
  // Nothing when a name is unknown: Error then says which.
  static std::optional<KindFilter> Parse(const std::string &List, std::string &Error);

  bool Shows(EventKind Kind) const { return (mMask >> unsigned(GroupOf(Kind)) & 1) != 0; }
  bool Shows(KindGroup Group) const { return (mMask >> unsigned(Group) & 1) != 0; }

 private:
  explicit KindFilter(uint32_t Mask) : mMask(Mask) {}
  uint32_t mMask;
};

}  // namespace emu
