// fwprobe: runs the board's firmware files in the UEFI firmware for QEMU under the debugger.
//   fwprobe run RUN.json [--build DIR] [--ovmf DIR] [--work DIR] [--trace-json FILE] [--accesses] [--verbose]
//   fwprobe compare REAL.jsonl SIM.jsonl --module NAME
// Exit status: 0 the run holds what its description expects, 1 it does not (each failure is
// printed as "FAIL: run: why"), 2 a bad command line or description, 3 the run could not be made.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Compare.h"
#include "GdbStub.h"
#include "Probe.h"
#include "Report.h"
#include "RunSpec.h"

namespace {

// Takes the folder two levels above the resolved /proc/self/exe path, so /x/build/bin/fwprobe
// gives /x/build. If the link cannot be read, it falls back to the current folder ".".
std::string OwnBuildFolder() {
  // The program lives in <build>/bin.
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  return Error ? std::string(".") : Self.parent_path().parent_path().string();
}

// Maps each stage to an exit status. An unreadable description returns 2, and a failed probe
// returns 3. After a run, the report goes to stdout, and the result is 1 if any failure was
// recorded, otherwise 0.
int Run(const std::string &RunFile, const std::string &Build, const std::string &Ovmf, std::string Work,
        const std::string &TraceJson, bool Accesses, bool Verbose) {
  probe::RunSpec Spec;
  try {
    Spec = probe::ReadRunSpec(RunFile);
  } catch (const probe::ProbeError &E) {
    std::fprintf(stderr, "fwprobe: %s\n", E.what());
    return 2;
  }
  probe::ProbeSetup Setup;
  Setup.OvmfFolder = Ovmf;
  Setup.FileFolders = {Build + "/images", Build + "/standins"};
  Setup.MapFolder = Build;
  // Spec.Name is only known after the description has been read, which is why this comes after
  // ReadRunSpec. With Build "/b" and run "boot", the default is "/b/real-firmware/boot".
  Setup.WorkFolder = Work.empty() ? Build + "/real-firmware/" + Spec.Name : Work;
  Setup.Verbose = Verbose;
  probe::RunResult Result;
  try {
    Result = probe::RunProbe(Spec, Setup);
  } catch (const probe::ProbeError &E) {
    std::fprintf(stderr, "fwprobe: %s: the run could not be made: %s\n", Spec.Name.c_str(), E.what());
    return 3;
  }
  std::fputs(probe::RenderReport(Spec, Result, Accesses).c_str(), stdout);
  if (!TraceJson.empty()) {
    // The trace is written after the report has been printed, and it replaces any existing file.
    std::ofstream Out(TraceJson);
    Out << probe::RenderTraceJson(Result);
  }
  // The console tail is shown only for a failing run, and only when some output was captured.
  if (!Result.Failures.empty() && !Result.ConsoleTail.empty()) {
    std::printf("--- console (last lines)\n%s\n", Result.ConsoleTail.c_str());
  }
  return Result.Failures.empty() ? 0 : 1;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"Runs the board's firmware files in the UEFI firmware for QEMU under the debugger"};
  App.require_subcommand(1);

  // Defaults are set before parsing, so --build and --ovmf replace them only when given.
  std::string RunFile, Build = OwnBuildFolder(), Ovmf = "/usr/share/OVMF", Work, TraceJson;
  bool Accesses = false, Verbose = false;
  CLI::App *RunCommand = App.add_subcommand("run", "Boot one run description and check what it expects");
  RunCommand->add_option("RUN", RunFile, "run description (Tools/qemu/runs/*.json)")->required();
  RunCommand->add_option("--build", Build, "the board build folder (images/, standins/, the link maps)");
  RunCommand->add_option("--ovmf", Ovmf, "folder of OVMF_CODE_4M.fd, OVMF_CODE_4M.secboot.fd and OVMF_VARS_4M.fd");
  RunCommand->add_option("--work", Work, "scratch folder (default <build>/real-firmware/<run>)");
  RunCommand->add_option("--trace-json", TraceJson, "write the trace as JSON lines");
  RunCommand->add_flag("--accesses", Accesses, "list each port, MSR and register access");
  RunCommand->add_flag("--verbose", Verbose, "print events as they happen");

  std::string Real, Simulated, Module;
  CLI::App *CompareCommand =
      App.add_subcommand("compare", "Set a module's service calls in real firmware beside boardsim's");
  CompareCommand->add_option("REAL", Real, "trace of fwprobe run --trace-json")->required();
  CompareCommand->add_option("SIM", Simulated, "trace of boardsim boot --trace-json")->required();
  CompareCommand->add_option("--module", Module, "the module")->required();

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &E) {
    // App.exit prints the help or error text. Its zero code (as for --help) is kept, and every
    // other parse error is reported as 2, the bad-command-line status.
    int Code = App.exit(E);
    return Code == 0 ? 0 : 2;
  }
  // require_subcommand(1) ensures exactly one subcommand was parsed, so reaching the next block
  // means compare was chosen.
  if (RunCommand->parsed()) return Run(RunFile, Build, Ovmf, Work, TraceJson, Accesses, Verbose);
  try {
    // Both traces are read before comparing. A ProbeError from reading either one, or from
    // rendering, ends with status 2.
    std::fputs(probe::RenderComparison(probe::ReadTrace(Real), probe::ReadTrace(Simulated), Module).c_str(), stdout);
  } catch (const probe::ProbeError &E) {
    std::fprintf(stderr, "fwprobe: %s\n", E.what());
    return 2;
  }
  return 0;
}
