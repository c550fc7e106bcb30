// PlatformBenchmarks: what the firmware's hot paths and the emulator's boot cost.
//
//   PlatformBenchmarks [Google Benchmark options]   timed runs (see docs/PERFORMANCE.md)
//   PlatformBenchmarks --instructions               one pass over every measured section for
//                                                   scripts/callgrind.sh, which runs it under
//                                                   callgrind and counts instructions
//
// Measured: the format engine beside glibc snprintf and stb_sprintf on the corpus of
// FormatCorpus.cpp; PlatformDebugPrint with the shipped settings (output disabled); one boot of
// the default scenario on the emulated board; the fault sweep of the default scenario, per run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Board/Board.h"
#include "DebugPrint.h"
#include "EmptyCall.h"
#include "FormatCorpus.h"
#include "Scenario/ScenarioParser.h"
#include "Sweep/FaultSweep.h"

namespace {

using bench::Engine;
using bench::FormatLine;

constexpr Engine kEngines[] = {Engine::Ours, Engine::Glibc, Engine::Stb};
constexpr size_t kMessageBuffer = DEBUG_MESSAGE_BUFFER_SIZE;

// --- Format engine and peers.

void FormatOneLine(benchmark::State &State, const FormatLine *Line, Engine E) {
  char Buffer[kMessageBuffer];
  int64_t Characters = 0;
  for (auto _ : State) {
    const long Length = bench::RenderOnce(*Line, E, Buffer, sizeof(Buffer));
    benchmark::DoNotOptimize(Buffer);
    Characters += Length;
  }
  State.SetItemsProcessed(Characters);  // output characters
}

void FormatWholeCorpus(benchmark::State &State, Engine E) {
  char Buffer[kMessageBuffer];
  int64_t Characters = 0;
  for (auto _ : State) {
    for (const FormatLine &Line : bench::FormatCorpus()) {
      Characters += bench::RenderOnce(Line, E, Buffer, sizeof(Buffer));
      benchmark::DoNotOptimize(Buffer);
    }
  }
  State.SetItemsProcessed(Characters);
}

// --- PlatformDebugPrint with the settings the modules ship with (output disabled).

void DebugPrintDisabled(benchmark::State &State) {
  for (auto _ : State) {
    PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, "QorS3SaveCloseTableCallBack\n");
  }
}

void DebugPrintDisabledWithArguments(benchmark::State &State) {
  int Value = 1351;
  benchmark::DoNotOptimize(Value);
  for (auto _ : State) {
    PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, "Setup size %d, status %r\n", Value, (UINT64)EFI_NOT_FOUND);
  }
}

// --- One boot of the default scenario on the emulated board.

const emu::Scenario &DefaultScenario() {
  static const emu::Scenario S = emu::LoadScenarioFile(std::string(BOARD_SCENARIO_DIR) + "/default.json");
  return S;
}

emu::BoardImages Images() { return emu::BoardImages::InDirectory(BOARD_IMAGE_DIR); }

void BootDefault(benchmark::State &State, bool RecordAccesses) {
  const emu::Scenario &S = DefaultScenario();
  const emu::BoardImages I = Images();
  emu::BootOptions Options;
  Options.RecordAccesses = RecordAccesses;
  for (auto _ : State) {
    emu::BootResult Result = emu::BootBoard(S, I, Options);
    benchmark::DoNotOptimize(Result);
    if (Result.Outcome != emu::BootOutcome::Completed) {
      State.SkipWithError("the default boot did not complete");
      break;
    }
  }
}

// --- The fault sweep of the default scenario: the recording boot, then one faulty boot per call
// site and status. Reported per faulty boot.

// CPU seconds of this process and of the children it has waited for.
double CpuSeconds() {
  double Seconds = 0;
  for (int Who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage Usage{};
    getrusage(Who, &Usage);
    Seconds += Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
  }
  return Seconds;
}

void SweepDefault(benchmark::State &State, bool Isolate) {
  const emu::Scenario &S = DefaultScenario();
  const emu::BoardImages I = Images();
  emu::SweepOptions Options;
  Options.Isolate = Isolate;
  double Runs = 0;
  double Cpu = 0;
  for (auto _ : State) {
    const double Before = CpuSeconds();
    const emu::SweepReport Report = emu::SweepScenario(S, I, Options);
    const double Used = CpuSeconds() - Before;
    // Manual time: the CPU of the sweep and of its child processes.
    State.SetIterationTime(Used);
    Runs += Report.Runs;
    Cpu += Used;
    if (Report.Violations() != 0) {
      State.SkipWithError("the sweep of the default scenario found violations");
      break;
    }
  }
  State.counters["runs"] = benchmark::Counter(Runs, benchmark::Counter::kAvgIterations);
  State.counters["cpu_us_per_run"] = benchmark::Counter(Runs > 0 ? Cpu / Runs * 1e6 : 0);
}

void RegisterBenchmarks() {
  for (const FormatLine &Line : bench::FormatCorpus()) {
    for (Engine E : kEngines) {
      benchmark::RegisterBenchmark((std::string("format/") + bench::EngineName(E) + "/" + Line.Name).c_str(),
                                   FormatOneLine, &Line, E);
    }
  }
  for (Engine E : kEngines) {
    benchmark::RegisterBenchmark((std::string("format/") + bench::EngineName(E) + "/corpus").c_str(), FormatWholeCorpus,
                                 E);
  }
  benchmark::RegisterBenchmark("debug-print/disabled", DebugPrintDisabled);
  benchmark::RegisterBenchmark("debug-print/disabled-with-arguments", DebugPrintDisabledWithArguments);
  // Process CPU time: the boot's firmware work runs on the firmware's own thread.
  benchmark::RegisterBenchmark("boot/default", BootDefault, true)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("boot/default-facts-only", BootDefault, false)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMicrosecond);
  // Each faulty boot in a child process, as boardsim sweep runs them, and all in this process.
  benchmark::RegisterBenchmark("sweep/default", SweepDefault, true)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sweep/default-in-process", SweepDefault, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// --- Instruction counts: each section runs between CALLGRIND_ZERO_STATS and a named
// CALLGRIND_DUMP_STATS_AT, after a warm-up call (lazy symbol binding, first-touch pages). Outside
// callgrind the requests do nothing. The lines printed tell scripts/callgrind.sh how many calls
// each dump holds and how long each rendered line is.

constexpr int kFormatCalls = 64;
constexpr int kDebugPrintCalls = 1000;

template <typename Body>
void Measure(const std::string &Name, int Calls, Body &&Run) {
  Run();
  CALLGRIND_ZERO_STATS;
  for (int Index = 0; Index < Calls; Index++) {
    Run();
  }
  CALLGRIND_DUMP_STATS_AT(Name.c_str());
  std::printf("section %s calls %d\n", Name.c_str(), Calls);
}

int CountInstructions() {
  char Buffer[kMessageBuffer];
  for (const FormatLine &Line : bench::FormatCorpus()) {
    const long Length = bench::RenderOnce(Line, Engine::Ours, Buffer, sizeof(Buffer));
    std::printf("line %s characters %ld\n", Line.Name, Length);
    for (Engine E : kEngines) {
      Measure(std::string("format ") + bench::EngineName(E) + " " + Line.Name, kFormatCalls, [&] {
        bench::RenderOnce(Line, E, Buffer, sizeof(Buffer));
        benchmark::DoNotOptimize(Buffer);
      });
    }
  }
  Measure("debug-print disabled", kDebugPrintCalls,
          [] { PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, "QorS3SaveCloseTableCallBack\n"); });
  Measure("debug-print empty-call", kDebugPrintCalls,
          [] { EmptyDebugPrint(DEBUG_LEVEL_PLATFORM, "QorS3SaveCloseTableCallBack\n"); });

  const emu::Scenario &S = DefaultScenario();
  const emu::BoardImages I = Images();
  for (bool RecordAccesses : {true, false}) {
    emu::BootOptions Options;
    Options.RecordAccesses = RecordAccesses;
    bool Completed = true;
    Measure(RecordAccesses ? "boot default" : "boot default-facts-only", 1, [&] {
      Completed = Completed && emu::BootBoard(S, I, Options).Outcome == emu::BootOutcome::Completed;
    });
    if (!Completed) {
      std::fprintf(stderr, "PlatformBenchmarks: the default boot did not complete\n");
      return 1;
    }
  }

  // The sweep in this process (callgrind would count each child apart), after the boots above
  // have warmed everything up; the dump holds the recording boot and every faulty boot.
  emu::SweepOptions Options;
  Options.Isolate = false;
  CALLGRIND_ZERO_STATS;
  const emu::SweepReport Report = emu::SweepScenario(S, I, Options);
  CALLGRIND_DUMP_STATS_AT("sweep default");
  std::printf("section sweep default calls %zu\n", Report.Runs);
  if (Report.Violations() != 0) {
    std::fprintf(stderr, "PlatformBenchmarks: the sweep of the default scenario found violations\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  const std::string Differences = bench::CheckCorpus();
  if (!Differences.empty()) {
    std::fprintf(stderr, "PlatformBenchmarks: the engines render the corpus differently:\n%s", Differences.c_str());
    return 1;
  }
  if (Argc == 2 && std::strcmp(Argv[1], "--instructions") == 0) {
    return CountInstructions();
  }
  RegisterBenchmarks();
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
