/*
 * Boots one scenario from power-on to runtime and returns what it observed. BootRun builds the
 * machine's devices, then the firmware and the DXE, SMM and S3 faces, and runs the PEI, DXE, BDS
 * and Runtime phases as named steps. Each phase and step is recorded as a span over the trace's
 * events, with virtual time. A MachineStopped thrown inside a step becomes the boot's halt and
 * turns every later step into a no-op. Collect then gathers the results, and BootBoard turns known
 * setup errors into BoardError.
 */
#include "Board/Board.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "Board/BoardScenario.h"
#include "Board/PostCodeFacts.h"
#include "Debug/DebugChannels.h"
#include "Devices/PostCodeHaltWatch.h"
#include "Devices/Pci/PciBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Hob/HeapListView.h"
#include "Hob/HobList.h"
#include "Pei/BoardStores.h"
#include "Pei/PeiPhase.h"
#include "S3/S3Outside.h"
#include "S3Save.h"
#include "Smm/SmmFace.h"

namespace emu {

// A slash is added only when the directory is non-empty and lacks one: "out" gives
// "out/PlatformPei.so", and "" gives "PlatformPei.so".
BoardImages BoardImages::InDirectory(const std::string &Directory) {
  const std::string Dir = Directory.empty() || Directory.back() == '/' ? Directory : Directory + "/";
  return {Dir + "PlatformPei.so", Dir + "PlatformDxe.so", Dir + "PlatformSmm.so"};
}

namespace {

constexpr const char *kDxeEntry = "PlatformDxeEntryPoint";
constexpr const char *kSmmEntry = "PlatformSmmEntryPoint";

// Virtual time each recorded event costs (see Board.h).
uint64_t EventCostNs(EventKind Kind) {
  switch (Kind) {
    case EventKind::Service:
    // The trace listener in the constructor advances the clock by these costs, so three service
    // events and two fact events move virtual time by 3200 ns.
    case EventKind::Callback: return 1000;
    default: return 100;
  }
}

// Turns a zero-based index into one-based text: Ordinal(0, 3) is "1 of 3".
std::string Ordinal(uint32_t Index, uint32_t Count) {
  return std::to_string(Index + 1) + " of " + std::to_string(Count);
}

// One boot: the board, the firmware and the faces, built in the order the hardware and the
// firmware come up, and torn down in the reverse order.
class BootRun {
 public:
  BootRun(const Scenario &S, const BoardImages &Images, const BootOptions &Options);
  ~BootRun();
  BootResult Run();

 private:
  void BeginPhase(const std::string &Name);
  void EndPhase();
  // Runs one step of the boot unless the boot has halted; a halt inside ends the boot there.
  void Step(const std::string &Name, const std::function<void()> &Body);
  void RecordHalt(const MachineStopped &Stopped, const std::string &StepName);

  void RunPei();
  void RunDxe();
  void RunBds();
  void RunRuntime();
  void StartModule(const std::string &Name);

  void Collect();
  void CollectS3();
  void CollectHeapLists();
  void CollectPoolsAndCalls();

  Trace &GetTrace() { return mMachine.GetTrace(); }

  // A reference into mScenario, so the scenario must outlive the run.
  const Scenario &mScenario;
  const SequenceSpec &mSequence;
  BoardImages mImages;

  // Declared before every device and face, so it is built first and destroyed after the destructor
  // body has reset them all.
  Machine mMachine;
  std::unique_ptr<PostCodeFacts> mPostCodeFacts;
  std::unique_ptr<PostCodePorts> mPostCodes;
  std::shared_ptr<DebugChannels> mChannels;
  std::unique_ptr<PciBoard> mPci;
  std::unique_ptr<Firmware> mFirmware;
  std::unique_ptr<SmmFace> mSmm;
  std::unique_ptr<S3Outside> mOutside;
  std::unique_ptr<DxePhase> mDxe;

  BootResult mResult;
  std::vector<std::pair<std::string, HostImage *>> mLoaded;
  // Index in mResult.Spans of the phase whose end is not yet filled in; at most one phase is open.
  std::optional<size_t> mOpenPhase;
  std::optional<size_t> mRunningModule;  // index in mResult.Modules while its entry runs
};

BootRun::BootRun(const Scenario &S, const BoardImages &Images, const BootOptions &Options)
    : mScenario(S), mSequence(S.Sequence), mImages(Images) {
  mResult.Scenario = S.Name;
  mResult.Description = S.Description;
  GetTrace().SetRecordAccesses(Options.RecordAccesses);
  // Every event, including accesses when recording is on, costs virtual time, so span times follow
  // from event counts.
  GetTrace().AddListener([this](const TraceEvent &E) { mMachine.Advance(EventCostNs(E.Kind)); });
}

// The faces go first, then the firmware (unloading every image), then the devices.
BootRun::~BootRun() {
  // Resets are explicit so each face is gone before the firmware and devices it was built on.
  mDxe.reset();
  mOutside.reset();
  mSmm.reset();
  mFirmware.reset();
  mPci.reset();
  mChannels.reset();
  mPostCodes.reset();
  mPostCodeFacts.reset();
}

void BootRun::BeginPhase(const std::string &Name) {
  // Closing the previous phase first keeps phases from overlapping; the zero end fields stay until
  // EndPhase fills them.
  EndPhase();
  const TraceEvent &Marker = GetTrace().Add({.Kind = EventKind::Phase, .Who = "board", .What = "phase", .Text = Name});
  mResult.Spans.push_back({BootSpan::Level::Phase, Name, Marker.Sequence, 0, Marker.TimeNs, 0});
  mOpenPhase = mResult.Spans.size() - 1;
}

void BootRun::EndPhase() {
  if (!mOpenPhase) return;
  BootSpan &P = mResult.Spans[*mOpenPhase];
  // The event count at closing, one past the last event recorded in the phase.
  P.EndEvent = GetTrace().Events().size();
  P.EndNs = mMachine.NowNs();
  mOpenPhase.reset();
}

void BootRun::Step(const std::string &Name, const std::function<void()> &Body) {
  // After a halt no later step records a span or runs its body; the phase functions also test Halt
  // so that no empty phase is opened.
  if (mResult.Halt) return;
  const TraceEvent &Marker = GetTrace().Add({.Kind = EventKind::Phase, .Who = "board", .What = "step", .Text = Name});
  const size_t Index = mResult.Spans.size();
  mResult.Spans.push_back({BootSpan::Level::Step, Name, Marker.Sequence, 0, Marker.TimeNs, 0});
  // Only MachineStopped is caught here; any other exception leaves the step's end fields at 0 and
  // propagates out of Run to BootBoard.
  try {
    Body();
  } catch (const MachineStopped &Stopped) {
    RecordHalt(Stopped, Name);
  }
  // Filled in after a halt too, so the halting step's span ends at the halt.
  mResult.Spans[Index].EndEvent = GetTrace().Events().size();
  mResult.Spans[Index].EndNs = mMachine.NowNs();
}

void BootRun::RecordHalt(const MachineStopped &Stopped, const std::string &StepName) {
  HaltRecord H;
  H.Code = Stopped.Code;
  H.Description = DescribePostCode(Stopped.Code);
  H.Step = StepName;
  H.TimeNs = mMachine.NowNs();
  const auto &Announced = mPostCodeFacts->Announcements();
  // The halt is blamed on whoever made the last post-code announcement; with none, Module stays
  // empty.
  if (!Announced.empty()) H.Module = GetTrace().Events()[Announced.back().Sequence].Who;
  mResult.Halt = H;
  // StartModule sets mRunningModule around a driver's entry, so a halt thrown from that entry
  // marks that module as halted.
  if (mRunningModule) mResult.Modules[*mRunningModule].Halted = true;
  mRunningModule.reset();
}

BootResult BootRun::Run() {
  BeginPhase("Board");
  // Order matters: the ports come before the facts and debug channels that use Port80, and the
  // board stores are applied only once the firmware exists.
  Step("power on", [&] {
    ApplyCpuConfig(mMachine, mScenario.Cpu);
    mPostCodes = std::make_unique<PostCodePorts>(mMachine);
    mPostCodeFacts = std::make_unique<PostCodeFacts>(GetTrace(), *mPostCodes);
    mChannels = AttachDebugChannels(mMachine, mScenario, mPostCodes->Port80);
    mPci = std::make_unique<PciBoard>(mMachine);
    mPci->AddFromScenario(mScenario);
    mFirmware = std::make_unique<Firmware>(mMachine);
    ApplyBoardStores(*mFirmware, mScenario);
  });
  RunPei();
  RunDxe();
  RunBds();
  RunRuntime();
  EndPhase();
  // Collection runs after a halt as well, because halts are caught inside Step.
  Collect();
  return std::move(mResult);
}

void BootRun::RunPei() {
  BeginPhase("PEI");
  ModuleRun Pei{"PlatformPei", "PEI"};
  Step("PEI dispatch", [&] {
    PeiPhase Phase(*mFirmware, mScenario);
    AttachSmbus(Phase.Smbus(), mScenario);
    // Phase is local to the lambda, so the channel-setup calls are copied on both paths before it
    // dies; the rethrow lets Step record the halt.
    try {
      Pei.Status = Phase.Run(mImages.PlatformPei);
      Pei.Started = Phase.Image() != nullptr;
    } catch (...) {
      Pei.Started = Phase.Image() != nullptr;
      mResult.ChannelSetups = Phase.ChannelSetup().Calls();
      throw;
    }
    mResult.ChannelSetups = Phase.ChannelSetup().Calls();
  });
  // A halt counts against PlatformPei only if its image was loaded and its status is still
  // EFI_NOT_STARTED.
  Pei.Halted = mResult.Halt && Pei.Started && Pei.Status == EFI_NOT_STARTED;
  // PEI dispatch runs in every case; the module appears in the results only when the sequence
  // dispatches it.
  if (mSequence.Dispatches("PlatformPei")) mResult.Modules.push_back(Pei);
}

void BootRun::StartModule(const std::string &Name) {
  ModuleRun Run{Name, "DXE"};
  // Any name other than "PlatformDxe" takes the SMM image and, below, the SMM entry symbol.
  const std::string &Path = Name == "PlatformDxe" ? mImages.PlatformDxe : mImages.PlatformSmm;
  // With no image path the module is listed but not loaded or entered.
  if (Path.empty()) {
    mResult.Modules.push_back(Run);
    return;
  }
  HostImage &Image = mFirmware->Images().Load(Path, Name);
  mLoaded.emplace_back(Name, &Image);
  ApplyDebugSettings(Image, mScenario);
  Run.Started = true;
  mResult.Modules.push_back(Run);
  // If the entry throws, the reset below is skipped and RecordHalt clears it instead.
  mRunningModule = mResult.Modules.size() - 1;
  const EFI_STATUS Status = mFirmware->CallEntry(Image, Name == "PlatformDxe" ? kDxeEntry : kSmmEntry);
  mRunningModule.reset();
  // The record was pushed by value before the call, so the status goes into the vector's element,
  // not into Run.
  ModuleRun &Record = mResult.Modules.back();
  Record.Status = Status;
  if (EFI_ERROR(Record.Status)) {
    // The DXE and SMM dispatchers unload a driver whose entry failed.
    GetTrace().Add({.Kind = EventKind::Phase, .Value = Record.Status, .Who = "board", .What = "unload",
                    .Text = Name + " failed to start: unloaded"});
    mFirmware->Images().Unload(Image);
    Record.Unloaded = true;
  }
}

void BootRun::RunDxe() {
  if (mResult.Halt) return;
  BeginPhase("DXE");
  Step("hand-off to DXE", [&] {
    void *List = PublishHobList(*mFirmware, mScenario);
    std::string Text = List != nullptr ? "HOB list at " + Hex(reinterpret_cast<uint64_t>(List)) + " in the configuration table"
                                       : "no HOB list in the configuration table";
    Text += "; PCD database carried:";
    // Only these four tokens are reported, and only those the firmware's PCD store declares.
    for (uint32_t Token : {413u, 414u, 494u, 495u}) {
      if (mFirmware->Pcds().Declared(Token)) Text += " " + std::to_string(Token) + "=" + Hex(mFirmware->Pcds().Peek(Token));
    }
    GetTrace().Add({.Kind = EventKind::Fact, .Address = reinterpret_cast<uint64_t>(List), .Who = "board",
                    .What = "hand-off", .Text = Text});
  });
  Step("DXE and SMM services", [&] {
    mSmm = std::make_unique<SmmFace>(*mFirmware, mScenario.Smm);
    mDxe = std::make_unique<DxePhase>(*mFirmware, mScenario);
    mOutside = std::make_unique<S3Outside>(*mFirmware, mScenario);
    if (mScenario.Services.SmmCommunication) mFirmware->Run([&] { mOutside->Communication().Install(); });
  });
  // ReadyToLock is installed before the drivers, after the consumer, or not at all for any other
  // timing.
  if (mSequence.ReadyToLock == Timing::Before) {
    Step("DXE-SMM ready-to-lock", [&] { mOutside->InstallReadyToLock(); });
  }
  for (uint32_t I = 0; I < mSequence.TriggerInstallsBefore; I++) {
    Step("trigger protocol " + Ordinal(I, mSequence.TriggerInstallsBefore) + ", before the drivers",
         [&] { mDxe->InstallTrigger(); });
  }
  // PlatformPei already ran in PEI; every other module starts in sequence order, each as its own
  // step, so a halt in one skips the rest.
  for (const std::string &Name : mSequence.Modules) {
    if (Name != "PlatformPei") Step(Name + " image", [&] { StartModule(Name); });
  }
  // The S3 table is placed after the drivers have started and before the trigger installs that
  // follow them.
  Step("S3 save table", [&] { mOutside->PlaceTable(); });
  for (uint32_t I = 0; I < mSequence.TriggerInstalls; I++) {
    Step("trigger protocol " + Ordinal(I, mSequence.TriggerInstalls), [&] { mDxe->InstallTrigger(); });
  }
  Step("consumer GetOnboardNicMacAddresses", [&] { mResult.NicMacs = mDxe->GetNicMacAddresses(); });
  if (mSequence.ReadyToLock == Timing::After) {
    Step("DXE-SMM ready-to-lock", [&] { mOutside->InstallReadyToLock(); });
  }
}

void BootRun::RunBds() {
  // With no ReadyToBoot signals, no BDS phase span is recorded at all.
  if (mResult.Halt || mSequence.ReadyToBootSignals == 0) return;
  BeginPhase("BDS");
  for (uint32_t I = 0; I < mSequence.ReadyToBootSignals; I++) {
    Step("ReadyToBoot " + Ordinal(I, mSequence.ReadyToBootSignals), [&] { mDxe->SignalReadyToBoot(); });
  }
}

void BootRun::RunRuntime() {
  if (mResult.Halt || mSequence.Smis.empty()) return;
  BeginPhase("Runtime");
  for (const SmiKind Smi : mSequence.Smis) {
    Step(std::string("SMI ") + SmmSmiName(Smi), [&] {
      const std::vector<SmiDispatch> Calls = mSmm->RaiseSmi(Smi);
      // An SMI that reached no handler still gets one row, with an empty handler and Called false.
      if (Calls.empty()) mResult.Smis.push_back({SmmSmiName(Smi), "", false, EFI_SUCCESS});
      for (const SmiDispatch &D : Calls) {
        // D.Registration is an index into the SMM face's registrations.
        mResult.Smis.push_back({SmmSmiName(Smi), mSmm->Registrations()[D.Registration].Handler, D.Called, D.Status});
      }
    });
  }
}

void BootRun::Collect() {
  const std::vector<TraceEvent> &Events = GetTrace().Events();
  // mPostCodeFacts is null if power-on stopped before creating it; the empty list keeps the loop
  // valid.
  for (const PostCodeFacts::Announcement &A : mPostCodeFacts ? mPostCodeFacts->Announcements()
                                                             : std::vector<PostCodeFacts::Announcement>{}) {
    mResult.PostCodes.push_back({A.Code, DescribePostCode(A.Code), Events[A.Sequence].Who,
                                 mResult.StepOf(A.Sequence), A.Sequence});
  }
  // A halt decides the outcome first; otherwise any started module with an error status makes it
  // ModuleFailed.
  if (mResult.Halt) {
    mResult.Outcome = BootOutcome::Halted;
  } else {
    for (const ModuleRun &M : mResult.Modules) {
      if (M.Started && EFI_ERROR(M.Status)) mResult.Outcome = BootOutcome::ModuleFailed;
    }
  }
  if (mFirmware) {
    // Each token the scenario declares is read back from the firmware's PCD store as it stands at
    // the end.
    for (const auto &[Token, Entry] : mScenario.Pcds) mResult.Pcds[Token] = mFirmware->Pcds().Peek(Token);
    CollectS3();
    CollectHeapLists();
    CollectPoolsAndCalls();
  }
  if (mDxe) {
    mResult.ItemControls = mDxe->SetupItem().Calls();
    mResult.GetRecords = mDxe->BoardRecord().GetRecordCalls();
    mResult.RecordControls = mDxe->BoardRecord().RecordControlCalls();
  }
  if (mSmm) {
    for (const SmiRegistration &R : mSmm->Registrations()) {
      mResult.SmiHandlers.push_back({R.Dispatcher == SmiDispatcher::Sx ? "Sx" : "power button", R.Describe(), R.Caller,
                                     R.Handler, R.Status});
    }
  }
  if (mChannels) {
    std::optional<Debugger::ControlBufferPlace> ControlBuffer;
    // The control buffer is found by handle in the heap lists just collected, so CollectHeapLists
    // must run first; the last match wins.
    if (const std::optional<uint32_t> Handle = mScenario.ControlBufferHandle()) {
      for (const HeapListState &L : mResult.HeapLists) {
        for (const HeapListState::Buffer &B : L.Buffers) {
          if (B.Handle == *Handle) ControlBuffer = Debugger::ControlBufferPlace{B.Data, B.Size};
        }
      }
    }
    ReadDebugOutput(*mChannels, ControlBuffer, mResult.Debug);
  }
  EndPhase();
  // Copied after every collector ran, so the result holds the full event list.
  mResult.Events = Events;
}

void BootRun::CollectS3() {
  S3State &S3 = mResult.S3;
  // The block's address comes from PCD 515 and is read only when it lies wholly inside the
  // firmware's arena.
  S3.Block = mFirmware->Pcds().Peek(PCD_QOR_S3_PRIVATE_DATA);
  const auto *Block = reinterpret_cast<const QOR_S3_LIB_PRIVATE_DATA *>(S3.Block);
  S3.BlockReadable = S3.Block != 0 && mFirmware->Arena().Contains(Block, sizeof(*Block));
  if (S3.BlockReadable) {
    S3.BootScriptLocked = Block->BootScriptLocked;
    S3.TableClosed = Block->TableClosed;
    S3.Table = Block->Table;
  }
  if (!mOutside) return;
  S3.PlacedTable = mOutside->TableAddress();
  S3.TableFreed = S3.PlacedTable != 0 && mOutside->TableFreed();
  const std::vector<uint8_t> Bytes = mOutside->TableBytes();
  const uint64_t At = mScenario.S3Table.TerminatorOffset;
  // Read as a little-endian 16-bit value at the scenario's offset: bytes 0x34 then 0x12 give
  // 0x1234. It needs At + 2 bytes of table.
  if (Bytes.size() >= At + 2) S3.Terminator = uint16_t(Bytes[At] | Bytes[At + 1] << 8);
  for (const SmmCommunicateCall &C : mOutside->Communication().Calls()) S3.Messages.push_back(C.Decode());
}

void BootRun::CollectHeapLists() {
  for (const auto &[Name, Image] : mLoaded) {
    HeapListState State;
    State.Module = Name;
    // An unloaded image's heap list is not read; it is listed with the role "unloaded".
    if (!Image->Loaded) {
      State.Role = "unloaded";
      mResult.HeapLists.push_back(State);
      continue;
    }
    const HeapListRecord R = ReadHeapList(*mFirmware, *Image);
    State.Role = HeapListRoleName(R.Role);
    State.HeadOwner = R.HeadOwner;
    State.Damage = R.Damage;
    for (const HeapBufferRecord &B : R.Buffers) State.Buffers.push_back({B.Handle, B.Size, B.Data});
    mResult.HeapLists.push_back(State);
  }
}

void BootRun::CollectPoolsAndCalls() {
  for (Pool *P : {&mFirmware->BootPool(), &mFirmware->SmramPool()}) {
    for (const Pool::Block &B : P->Live()) {
      const auto *Bytes = reinterpret_cast<const uint8_t *>(B.Address);
      // Keeps the first min(size, 32) bytes of each live block: 16 for a 16-byte block.
      mResult.LivePool.push_back({P->Name(), B.Address, B.Size, B.Type, B.Owner,
                                  std::vector<uint8_t>(Bytes, Bytes + std::min<uint64_t>(B.Size, 32))});
    }
  }
  for (const CallSite &Site : mFirmware->Services().Sites()) {
    mResult.ServiceCalls.push_back({Site.Service, Site.Image, Site.Offset, Site.Nth, Site.NthByImage, Site.Faulted});
  }
}

}  // namespace

// A MachineStopped that escapes a step passes through unchanged. The three setup error types
// become BoardError with the same message, and any other exception propagates.
BootResult BootBoard(const Scenario &S, const BoardImages &Images, const BootOptions &Options) {
  try {
    BootRun Run(S, Images, Options);
    return Run.Run();
  } catch (const MachineStopped &) {
    throw;
  } catch (const std::invalid_argument &E) {
    throw BoardError(E.what());
  } catch (const ImageError &E) {
    throw BoardError(E.what());
  } catch (const HobListError &E) {  // a HOB that cannot be laid out is a fault of the scenario
    throw BoardError(E.what());
  }
}

}  // namespace emu
