// What a run prints: per module, whether it was dispatched, where it ran, its service calls and
// hardware accesses, and how it ended; then the verdict. The trace also as JSON lines, with the
// fields boardsim's --trace-json uses, for comparisons.
#pragma once
#include <string>

#include "Probe.h"
#include "RunSpec.h"

namespace probe {

std::string RenderReport(const RunSpec &Spec, const RunResult &Result, bool Accesses);
std::string RenderTraceJson(const RunResult &Result);

}  // namespace probe
