/*
 * Boots a scenario once to record the service calls its modules make, then boots it again for
 * every pair of recorded call site and failure status, with only that call failed, and collects
 * what the checks report. RecordedSites turns the recording into FaultSite values, and
 * SweepStatuses gives each site's statuses. SweepScenario expands them into Job values and runs
 * them either in this process or in forked children through RunIsolated. Results land in one
 * vector slot per job, so the report keeps job order whatever order the children finish in.
 */
#include "Sweep/FaultSweep.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "Firmware/Text.h"
#include "Scenario/Scenario.h"
#include "Sweep/SweepChecks.h"

namespace emu {

namespace fs = std::filesystem;

// Looks the service up by exact name. An unknown name gets the shared empty kNone, so the returned
// reference stays valid for the whole program.
const std::vector<EFI_STATUS> &SweepStatuses(const std::string &Service) {
  static const std::vector<EFI_STATUS> kNone;
  static const std::map<std::string, std::vector<EFI_STATUS>> kStatuses = {
      // Boot and runtime services.
      {"AllocatePool", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"FreePool", {EFI_INVALID_PARAMETER}},
      {"LocateProtocol", {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {"InstallProtocolInterface", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"RegisterProtocolNotify", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"CreateEvent", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"CreateEventEx", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"SignalEvent", {EFI_INVALID_PARAMETER}},
      {"CloseEvent", {EFI_INVALID_PARAMETER}},
      {"GetVariable",
       {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION}},
      // PEI services and PPIs.
      {"InstallPpi", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"LocatePpi", {EFI_NOT_FOUND}},
      {"NotifyPpi", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"PeiAllocatePool", {EFI_OUT_OF_RESOURCES}},
      {"PeiGetVariable", {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}},
      {"SmbusExecute",
       {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_ABORTED, EFI_CRC_ERROR, EFI_UNSUPPORTED, EFI_BUFFER_TOO_SMALL,
        EFI_INVALID_PARAMETER}},
      // PCD setters.
      {"PcdSet", {EFI_INVALID_PARAMETER, EFI_NOT_FOUND}},
      // SMM.
      {"InSmm", {EFI_INVALID_PARAMETER}},
      {"GetSmstLocation", {EFI_INVALID_PARAMETER, EFI_UNSUPPORTED}},
      {"GetCapabilities", {EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER}},
      {"SmmLocateProtocol", {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {"SmmAllocatePool", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"SmmFreePool", {EFI_INVALID_PARAMETER}},
      {"SxRegister", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED}},
      {"PowerButtonRegister", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"Communicate", {EFI_INVALID_PARAMETER, EFI_BAD_BUFFER_SIZE, EFI_ACCESS_DENIED}},
      // Interfaces of other firmware modules.
      {"GetRecord", {EFI_NOT_FOUND, EFI_DEVICE_ERROR}},
      {"ConfigureChannel", {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}},
  };
  auto It = kStatuses.find(Service);
  return It != kStatuses.end() ? It->second : kNone;
}

std::string FaultSite::Describe() const {
  // For example, Caller "PlatformDxe", Service "FreePool", Nth 2 and an empty Call give
  // "PlatformDxe FreePool #2", with no parenthesised part.
  return Caller + " " + Service + " #" + std::to_string(Nth) + (Call.empty() ? "" : " (" + Call + ")");
}

size_t SweepReport::Violations() const {
  // Counts the recording boot's findings plus every violating run's findings; runs without
  // findings are never stored in Violating.
  size_t Count = RecordingViolations.size();
  for (const SweepRun &R : Violating) Count += R.Violations.size();
  return Count;
}

std::vector<FaultSite> RecordedSites(const BootResult &Recording) {
  const std::vector<std::string> &Modules = ModuleNames();
  // Only calls by the modules that ModuleNames lists become sites; the board's own calls are
  // ignored.
  auto IsModule = [&](const std::string &Name) { return std::find(Modules.begin(), Modules.end(), Name) != Modules.end(); };
  // The traced text of each call, by service, caller and count (the trace records a call when it
  // ends; calls of one service by one module do not nest, so the counts agree).
  std::map<std::tuple<std::string, std::string, uint64_t>, std::string> Texts;
  // A running count per (service, caller) numbers the trace events 1, 2, 3, … so that they line up
  // with ServiceCallRecord::NthByCaller.
  std::map<std::pair<std::string, std::string>, uint64_t> Counts;
  for (const TraceEvent &E : Recording.Events) {
    if (E.Kind != EventKind::Service || !IsModule(E.Who)) continue;
    // The pre-increment starts numbering at 1: a module's first LocateProtocol event is stored
    // under (LocateProtocol, module, 1).
    Texts[{E.What, E.Who, ++Counts[{E.What, E.Who}]}] = E.Text;
  }
  std::vector<FaultSite> Sites;
  for (const ServiceCallRecord &C : Recording.ServiceCalls) {
    // A service with no sweep statuses could not be failed, so it yields no site.
    if (!IsModule(C.Caller) || SweepStatuses(C.Service).empty()) continue;
    auto Text = Texts.find({C.Service, C.Caller, C.NthByCaller});
    // A call with no matching trace event still becomes a site, with empty Call text.
    Sites.push_back({C.Service, C.Caller, C.NthByCaller, C.Offset, Text != Texts.end() ? Text->second : ""});
  }
  return Sites;
}

namespace {

// One faulty boot: a single site failed with a single status.
struct Job {
  FaultSite Site;
  EFI_STATUS Status;
};

Scenario Faulted(const Scenario &Base, const Job &J) {
  Scenario S = Base;
  // Appends to any faults the base scenario already holds; Nth is narrowed to 32 bits.
  S.Faults.push_back({J.Site.Service, uint32_t(J.Site.Nth), J.Status, J.Site.Caller});
  return S;
}

std::vector<std::string> RunInProcess(const Scenario &S, const BoardImages &Images, const Job &J,
                                      const BootResult &Recording) {
  try {
    const BootResult Faulty = BootBoard(Faulted(S, J), Images, {.RecordAccesses = false});
    return CheckFaultyBoot(S, J.Site, J.Status, Recording, Faulty);
  } catch (const std::exception &E) {
    // An exception from the faulty boot becomes that run's only finding, so the sweep continues.
    return {std::string("the boot ended with an exception: ") + E.what()};
  }
}

std::vector<std::string> ReadLines(const fs::path &File) {
  std::vector<std::string> Lines;
  std::ifstream In(File);
  // A missing or unreadable file yields no lines, which reads as no findings.
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// What a child wrote to standard error about its end: the report's headline, the first frames
// of its stack and its summary, or else the last lines.
std::string Report(const fs::path &File) {
  // Picks sanitizer-style headlines and summaries, and stack frames #0 to #5.
  static const std::regex Key(R"(ERROR:|runtime error|SUMMARY:|^\s*#[0-5] )");
  const std::vector<std::string> Lines = ReadLines(File);
  std::vector<std::string> Picked;
  for (const std::string &Line : Lines) {
    if (std::regex_search(Line, Key)) Picked.push_back(Line);
  }
  if (Picked.empty()) Picked.assign(Lines.size() > 12 ? Lines.end() - 12 : Lines.begin(), Lines.end());
  std::ostringstream Out;
  for (const std::string &Line : Picked) Out << "\n    " << Line;
  return Out.str();
}

// Runs the jobs in child processes, Jobs at a time; each child writes its findings to a file.
void RunIsolated(const Scenario &S, const BoardImages &Images, const std::vector<Job> &Jobs,
                 const BootResult &Recording, const SweepOptions &Options, std::vector<std::vector<std::string>> &Out) {
  // The parent's pid in the name keeps directories of concurrent sweeps apart.
  const fs::path Dir = fs::temp_directory_path() / ("boardsim-sweep-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  struct Child {
    size_t Index;
    std::chrono::steady_clock::time_point Start;
    bool Killed = false;
  };
  std::map<pid_t, Child> Running;
  size_t Next = 0, Done = 0;
  auto Finish = [&](pid_t Pid, int WaitStatus) {
    // Copied before the erase, which would otherwise leave C dangling.
    const Child C = Running.at(Pid);
    Running.erase(Pid);
    const fs::path Result = Dir / (std::to_string(C.Index) + ".out");
    const fs::path Errors = Dir / (std::to_string(C.Index) + ".err");
    std::vector<std::string> &Found = Out[C.Index];
    // Checked first because a child killed for its timeout would otherwise also pass WIFSIGNALED
    // and be reported as a crash.
    if (C.Killed) {
      Found.push_back("the boot did not finish within " + std::to_string(Options.TimeoutSeconds) + " s");
    } else if (WIFSIGNALED(WaitStatus)) {
      Found.push_back("the boot crashed with signal " + std::to_string(WTERMSIG(WaitStatus)) + ":" + Report(Errors));
    } else if (!WIFEXITED(WaitStatus) || WEXITSTATUS(WaitStatus) != 0) {
      // This includes exit status 3, which the child uses when it cannot redirect standard error.
      Found.push_back("the boot ended with exit status " + std::to_string(WEXITSTATUS(WaitStatus)) +
                      " (a sanitizer report):" + Report(Errors));
    } else {
      Found = ReadLines(Result);
    }
    fs::remove(Result);
    fs::remove(Errors);
    if (Options.Progress) Options.Progress(++Done, Jobs.size());
  };
  while (Next < Jobs.size() || !Running.empty()) {
    // std::max keeps a Jobs of 0 from stalling the loop; it then runs one child at a time.
    while (Next < Jobs.size() && Running.size() < std::max(1u, Options.Jobs)) {
      const size_t Index = Next++;
      // Flushing before fork keeps the parent's buffered output from being written a second time
      // by the child.
      std::fflush(nullptr);
      const pid_t Pid = fork();
      if (Pid < 0) throw std::runtime_error("sweep: fork failed");
      if (Pid == 0) {
        // The child: its standard error goes to a file, its findings to another.
        if (std::freopen((Dir / (std::to_string(Index) + ".err")).c_str(), "w", stderr) == nullptr) _exit(3);
        const std::vector<std::string> Found = RunInProcess(S, Images, Jobs[Index], Recording);
        {
          std::ofstream Result(Dir / (std::to_string(Index) + ".out"));
          for (const std::string &Line : Found) Result << Line << "\n";
        }
        std::fflush(nullptr);
        // _exit leaves without running the inherited exit handlers and static destructors, so the
        // child's output is flushed by hand first.
        _exit(0);
      }
      Running[Pid] = {Index, std::chrono::steady_clock::now()};
    }
    int WaitStatus = 0;
    // A non-blocking poll: when no child has ended, timeouts are checked and the loop sleeps 2 ms.
    const pid_t Pid = waitpid(-1, &WaitStatus, WNOHANG);
    if (Pid > 0 && Running.count(Pid) != 0) {
      Finish(Pid, WaitStatus);
      // Goes straight back to filling the freed slot.
      continue;
    }
    const auto Now = std::chrono::steady_clock::now();
    for (auto &[ChildPid, C] : Running) {
      // A killed child stays in Running until waitpid reaps it, and Finish then reports the
      // timeout; the flag prevents a second kill.
      if (!C.Killed && Now - C.Start > std::chrono::seconds(Options.TimeoutSeconds)) {
        kill(ChildPid, SIGKILL);
        C.Killed = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fs::remove_all(Dir);
}

}  // namespace

SweepReport SweepScenario(const Scenario &Given, const BoardImages &Images, const SweepOptions &Options) {
  Scenario S = Given;
  // A nonzero halt-bypass answer makes failure paths run past their halts.
  if (Options.BypassHalts) S.Cpu.HaltBypassAnswer = 1;
  SweepReport Report;
  Report.Scenario = S.Name;

  // The recording boot runs in this process, so its exceptions propagate to the caller.
  const BootResult Recording = BootBoard(S, Images, {.RecordAccesses = false});
  Report.RecordingViolations = CheckBoot(S, Recording);
  Report.Sites = RecordedSites(Recording);

  std::vector<Job> Jobs;
  for (const FaultSite &Site : Report.Sites) {
    // Jobs are ordered by site, then by status: an AllocatePool site adds two jobs,
    // OUT_OF_RESOURCES before INVALID_PARAMETER.
    for (EFI_STATUS Status : SweepStatuses(Site.Service)) Jobs.push_back({Site, Status});
  }
  Report.Runs = Jobs.size();
  std::vector<std::vector<std::string>> Found(Jobs.size());
  if (Options.Isolate) {
    RunIsolated(S, Images, Jobs, Recording, Options, Found);
  } else {
    for (size_t I = 0; I < Jobs.size(); I++) {
      Found[I] = RunInProcess(S, Images, Jobs[I], Recording);
      if (Options.Progress) Options.Progress(I + 1, Jobs.size());
    }
  }
  for (size_t I = 0; I < Jobs.size(); I++) {
    // Runs with no findings are dropped, but they still count in Runs.
    if (!Found[I].empty()) Report.Violating.push_back({Jobs[I].Site, Jobs[I].Status, Found[I]});
  }
  return Report;
}

}  // namespace emu
