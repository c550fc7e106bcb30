/*
 * Names and exit codes for boot outcomes, plus lookups into a BootResult: a module by name, a PCD
 * by token, and the phase or step whose span covers an event index.
 */
#include "Board/BootResult.h"

namespace emu {

const char *BootOutcomeName(BootOutcome Outcome) {
  switch (Outcome) {
    case BootOutcome::Completed: return "completed";
    case BootOutcome::ModuleFailed: return "module failed";
    case BootOutcome::Halted: return "halted";
  }
  // Reached only for a value outside the enum.
  return "?";
}

int BootExitCode(BootOutcome Outcome) {
  switch (Outcome) {
    case BootOutcome::Completed: return 0;
    case BootOutcome::ModuleFailed: return 1;
    case BootOutcome::Halted: return 3;
  }
  return 1;
}

const ModuleRun *BootResult::Module(const std::string &Name) const {
  for (const ModuleRun &M : Modules) {
    // With duplicate names the first entry in dispatch order is returned.
    if (M.Name == Name) return &M;
  }
  return nullptr;
}

EFI_STATUS BootResult::StatusOf(const std::string &Name) const {
  const ModuleRun *M = Module(Name);
  // Both a missing module and one whose entry was never called give EFI_NOT_STARTED.
  return M != nullptr && M->Started ? M->Status : EFI_NOT_STARTED;
}

std::optional<uint64_t> BootResult::Pcd(uint32_t Token) const {
  auto It = Pcds.find(Token);
  if (It == Pcds.end()) return std::nullopt;
  return It->second;
}

namespace {

std::string SpanOf(const std::vector<BootSpan> &Spans, BootSpan::Level Level, size_t Event) {
  for (const BootSpan &S : Spans) {
    // Spans are half-open, so a span [3, 7) covers events 3 to 6. The first matching span wins,
    // and "" means none covers the event.
    if (S.Kind == Level && Event >= S.FirstEvent && Event < S.EndEvent) return S.Name;
  }
  return {};
}

}  // namespace

std::string BootResult::PhaseOf(size_t Event) const { return SpanOf(Spans, BootSpan::Level::Phase, Event); }
std::string BootResult::StepOf(size_t Event) const { return SpanOf(Spans, BootSpan::Level::Step, Event); }

}  // namespace emu
