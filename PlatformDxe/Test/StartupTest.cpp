// PlatformDxe's image start-up on the emulated board: the service tables, the library
// constructors in their fixed order, the driver's entry, and the destructors after a failing
// entry; the image's status is the entry's whatever the constructors met.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "S3/S3DxeBoot.h"
#include "Scenario/Scenario.h"

namespace {

using emu::EventKind;
using emu::TraceEvent;

struct Step {
  const char *Name;
  std::function<bool(const TraceEvent &)> Seen;
};

bool Service(const TraceEvent &E, const std::string &Call) {
  return E.Kind == EventKind::Service && E.Who == "PlatformDxe" && E.Text.rfind(Call, 0) == 0;
}

// The handle an event creation returned ("... -> EFI_SUCCESS, 0x15802480").
std::string CreatedHandle(const TraceEvent &E) { return E.Text.substr(E.Text.rfind(' ') + 1); }

// Index of each step's first event at or after the previous step's; npos when missing.
std::vector<size_t> Find(const std::vector<TraceEvent> &Events, const std::vector<Step> &Steps) {
  std::vector<size_t> At;
  size_t From = 0;
  for (const Step &S : Steps) {
    size_t I = From;
    while (I < Events.size() && !S.Seen(Events[I])) I++;
    At.push_back(I < Events.size() ? I : std::string::npos);
    From = I < Events.size() ? I + 1 : Events.size();
  }
  return At;
}

// The constructors in order, then the driver's entry and its Setup read.
std::vector<Step> StartSteps() {
  return {
      {"HeapListInit looks for the published list", [](auto &E) { return Service(E, "LocateProtocol(gHeapListProtocolGuid"); }},
      {"HeapListInit publishes its own", [](auto &E) { return Service(E, "InstallProtocolInterface(NULL, gHeapListProtocolGuid"); }},
      {"DebugPrintConstructor reads the debug registers", [](auto &E) { return E.Kind == EventKind::RegisterRead; }},
      {"QorS3SaveLibConstructor locates the PCD protocol", [](auto &E) { return Service(E, "LocateProtocol(gPcdProtocolGuid"); }},
      {"QorS3SaveLibConstructor reads PCD 515", [](auto &E) { return Service(E, "PcdGet64(515)"); }},
      {"QorS3SaveLibConstructor reads the MMIO configuration MSR",
       [](auto &E) { return E.Kind == EventKind::MsrRead && E.Address == 0xC0010058; }},
      {"PlatformDxeEntry installs the board services", [](auto &E) { return Service(E, "InstallProtocolInterface(NULL, gBoardServicesProtocolGuid"); }},
      {"PlatformDxeEntry reads Setup", [](auto &E) { return Service(E, "GetVariable(\"Setup\""); }},
  };
}

TEST(PlatformDxeStartup, SetupAbsentFailsTheImageAfterTheS3DestructorClosedBothEvents) {
  // Ready-to-lock after the image: the destructor closes both S3 events. Before it: the lock
  // notification has already closed its own event, and the destructor must not close it again.
  for (emu::Timing ReadyToLock : {emu::Timing::After, emu::Timing::Before}) {
    SCOPED_TRACE(ReadyToLock == emu::Timing::After ? "ready-to-lock after" : "ready-to-lock before");
    emu::Scenario S = emu::TypicalBoard();
    S.Variables.clear();
    S.Sequence.ReadyToLock = ReadyToLock;
    emu::S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    Boot.Run();
    ASSERT_FALSE(Boot.Halt());
    EXPECT_EQ(Boot.Statuses(), std::vector<EFI_STATUS>{EFI_NOT_FOUND});
    EXPECT_TRUE(Boot.PostCodes().empty());

    const std::vector<TraceEvent> &Events = Boot.GetTrace().Events();
    std::string LockEvent, CloseEvent;
    for (const TraceEvent &E : Events) {
      if (LockEvent.empty() && Service(E, "CreateEvent(")) LockEvent = CreatedHandle(E);  // the S3 constructor's first
      if (CloseEvent.empty() && Service(E, "CreateEventEx(")) CloseEvent = CreatedHandle(E);
    }
    std::vector<Step> Steps = StartSteps();
    if (ReadyToLock == emu::Timing::After) {
      Steps.push_back({"QorS3SaveLibDestructor closes the lock event", [&](auto &E) { return Service(E, "CloseEvent(" + LockEvent + ")"); }});
    }
    Steps.push_back({"QorS3SaveLibDestructor closes the close event", [&](auto &E) { return Service(E, "CloseEvent(" + CloseEvent + ")"); }});
    Steps.push_back({"HeapListDestructor withdraws the list", [](auto &E) { return Service(E, "UninstallProtocolInterface(") && E.Text.find("gHeapListProtocolGuid") != std::string::npos; }});
    Steps.push_back({"the image returns", [](auto &E) { return E.What == "entry-return" && E.Who == "PlatformDxe"; }});
    const std::vector<size_t> At = Find(Events, Steps);
    for (size_t I = 0; I < Steps.size(); I++) EXPECT_NE(At[I], std::string::npos) << Steps[I].Name;

    // Each S3 event is closed exactly once, every close succeeds, and the unloaded image leaves
    // nothing registered that ReadyToBoot could call.
    for (const std::string &Handle : {LockEvent, CloseEvent}) {
      size_t Closes = 0;
      for (const TraceEvent &E : Events) Closes += Service(E, "CloseEvent(" + Handle + ")");
      EXPECT_EQ(Closes, 1u) << Handle;
    }
    for (const TraceEvent &E : Events) EXPECT_NE(E.Kind, EventKind::Error) << E.Text;
  }
}

struct ConstructorTrouble {
  const char *Name;
  std::function<void(emu::Scenario &)> Arrange;
  std::vector<uint32_t> Codes;
};

TEST(PlatformDxeStartup, SetupPresentStartsTheImageWhateverTheConstructorsMet) {
  auto Fault = [](const char *Service) {
    return [=](emu::Scenario &S) { S.Faults.push_back({Service, 1, 0x8000000000000009ull, "PlatformDxe"}); };
  };
  const ConstructorTrouble Rows[] = {
      {"nothing", [](emu::Scenario &) {}, {}},
      {"heap list cannot be published", Fault("InstallProtocolInterface"), {0x70268}},
      {"no MMIO configuration space", [](emu::Scenario &S) { S.Cpu.Msrs[0xC0010058] = 0; }, {0x90869}},
      {"no pool for the S3 block", Fault("AllocatePool"), {0x90875}},
      {"no ReadyToBoot event for the S3 close", Fault("CreateEventEx"), {0x90915}},
  };
  for (const ConstructorTrouble &R : Rows) {
    SCOPED_TRACE(R.Name);
    emu::Scenario S = emu::TypicalBoard();
    S.Cpu.HaltBypassAnswer = 1;  // constructors report and go on
    R.Arrange(S);
    emu::S3DxeBoot Boot(S, PLATFORM_DXE_IMAGE);
    Boot.Start();
    ASSERT_FALSE(Boot.Halt());
    EXPECT_EQ(Boot.Statuses(), std::vector<EFI_STATUS>{EFI_SUCCESS});
    EXPECT_EQ(Boot.PostCodes(), R.Codes);

    const std::vector<TraceEvent> &Events = Boot.GetTrace().Events();
    const std::vector<Step> Steps = StartSteps();
    const std::vector<size_t> At = Find(Events, Steps);
    for (size_t I = 2; I < Steps.size(); I++) EXPECT_NE(At[I], std::string::npos) << Steps[I].Name;
    // No destructor ran: nothing was closed or withdrawn before the image returned.
    for (size_t I = At.back(); I < Events.size() && Events[I].What != "entry-return"; I++) {
      EXPECT_FALSE(Service(Events[I], "CloseEvent(") || Service(Events[I], "UninstallProtocolInterface(")) << Events[I].Text;
    }
  }
}

}  // namespace
