/*
 * Runs one probe. It builds the flash image, starts QEMU with its gdb stub, and follows the named
 * modules from dispatch to return. Prepare puts a read watchpoint on each module's volume
 * signature; once the file is found whole, its entry is patched to jump to itself. Follow then
 * interrupts the processor now and then, and Poll spots the spin, after which OnEntry restores the
 * bytes and sets breakpoints. Stops pass through OnStop, Dispatch and the hook handlers, and
 * ResumeAfter steps off our breakpoints before continuing. Entries, service calls and callbacks
 * each open a Pending that is closed at its return address; CheckRun then judges the outcomes and
 * the trace against the spec.
 */
#include "Probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "FlashBuild.h"
#include "GdbStub.h"
#include "ModuleImage.h"
#include "PostCodeHalt.h"
#include "QemuMachine.h"
#include "Services.h"
#include "Uefi.h"

namespace probe {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// EB FE is a short jmp with displacement -2, which jumps to itself.
const std::vector<uint8_t> kJumpToSelf = {0xEB, 0xFE};

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string Seconds(double S) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%.2f s", S);
  return Text;
}

// Width 2 gives 0xFFFF; widths of 8 or more return all ones directly, since shifting by 64 bits is
// undefined.
uint64_t Mask(unsigned Width) { return Width >= 8 ? ~0ull : (1ull << (8 * Width)) - 1; }

struct Watched {
  ModuleExpect Expect;
  const PlacedFile *File = nullptr;
  ModuleImage Image;
  uint64_t FvEntry = 0;  // the entry's first instruction in the volume's copy
  bool Patched = false;
  std::vector<uint8_t> Original;
  ModuleOutcome Out;
  HaltPattern Halt;
  std::set<uint64_t> Callbacks;

  uint64_t Low() const { return Out.Base + Image.LowRva; }
  uint64_t High() const { return Out.Base + Image.Info.SizeOfImage; }
  // Before the entry is reached, Base is not known, so Contains is false for every address.
  bool Contains(uint64_t A) const { return Out.Reached && A >= Low() && A < High(); }
  bool IsCode(uint64_t A) const { return Contains(A) && Image.IsCode(static_cast<uint32_t>(A - Out.Base)); }
  unsigned Ptr() const { return Image.PointerSize(); }
};

enum class HookKind { Site, Return, Callback };
// Several hooks may share one address, for example a site and a pending return.
struct Hook {
  HookKind Kind;
  size_t Module;
  // For Site hooks this is an index into the image's Sites, for Return hooks a Pending Id, and for
  // Callback hooks 0.
  size_t Index;  // the site, or the pending call
  std::string Label;
};

struct Pending {
  size_t Id = 0;
  size_t Module = 0;
  uint64_t ReturnAddress = 0;
  // This is the value the stack pointer must have at the return address. An x64 call with Rsp
  // 0x7FF00 at entry closes at 0x7FF08.
  uint64_t Sp = 0;  // the stack pointer once returned
  enum Kinds { Entry, Service, Callback } Kind = Service;
  DecodedCall Call;     // a service
  uint64_t Function = 0;  // a callback: the module's function the firmware entered
  std::string Label;
};

struct VolumeWatch {
  uint64_t Address = 0;
  std::vector<size_t> Modules;
  bool Active = false;
};

// A table the debugger names the members of, read again when a call goes to an unknown place
// (the firmware fills some slots late, the runtime variable services among them).
struct KnownTable {
  std::string Kind;
  uint64_t Address = 0;
  unsigned PointerSize = 8;
};

class Probe {
 public:
  // Spec and Setup are held by reference, so they must outlive the Probe.
  Probe(const RunSpec &Spec, const ProbeSetup &Setup) : mSpec(Spec), mSetup(Setup) { mResult.Name = Spec.Name; }
  RunResult Run();

 private:
  // Events.
  double Now() const { return std::chrono::duration<double>(Clock::now() - mStart).count(); }
  void Record(TraceEvent Event);
  void Record(const std::string &Who, const std::string &Kind, const std::string &What, const std::string &Text,
              uint64_t Address = 0, uint64_t Value = 0, unsigned Width = 0);

  // Breakpoints.
  void AddHook(uint64_t Address, Hook H);
  void RemoveHook(uint64_t Address, HookKind Kind, size_t Index);
  void StepOver();

  // Phases of a module.
  void Prepare();
  void OnVolumeRead(uint64_t Address);
  void Poll();
  void OnEntry(size_t M, const Registers &R);
  void NameTable(const std::string &Kind, uint64_t Address, unsigned PointerSize, bool Remember);
  std::string NameOf(uint64_t Address);
  std::string CodeName(uint64_t Address);
  void AddCallback(size_t M, uint64_t Address, const std::string &Label);
  void AddPublished(size_t M, const InterfaceGrant &Interface);

  // Stops.
  void OnStop(const StopReply &Stop);
  void Dispatch(uint64_t Pc);
  void OnSite(const Hook &H, const Registers &R);
  void OnServiceCall(size_t M, const Registers &R);
  void OnReturn(const Hook &H, const Registers &R);
  void OnCallback(const Hook &H, const Registers &R);
  void ResumeAfter(uint64_t HandledPc);
  void Follow();  // the run's loop, until it ends

  std::string CpuMode(bool &Smm);
  void ReadConsole();
  bool Decided() const;

  const RunSpec &mSpec;
  const ProbeSetup &mSetup;
  RunResult mResult;
  FlashBuild mFlash;
  std::unique_ptr<QemuMachine> mQemu;
  std::unique_ptr<GdbStub> mStub;
  std::vector<Watched> mModules;
  std::vector<VolumeWatch> mWatches;
  std::map<uint64_t, std::vector<Hook>> mHooks;
  std::set<uint64_t> mInserted;
  std::vector<Pending> mPending;
  // Pending Ids start at 1 and never repeat, which lets a Return hook name exactly one open call.
  size_t mNextPending = 1;
  std::map<uint64_t, std::string> mCallees;
  std::vector<KnownTable> mTables;
  Clock::time_point mStart;
  std::string mConsole;
  // The default time point means no exception banner has been seen yet.
  Clock::time_point mExceptionSeen{};
};

void Probe::Record(TraceEvent Event) {
  Event.Seconds = Now();
  if (mSetup.Verbose) {
    std::fprintf(stderr, "%8.3f s  %-11s %-12s %s\n", Event.Seconds, Event.Kind.c_str(), Event.Who.c_str(),
                 Event.Text.c_str());
  }
  mResult.Trace.push_back(std::move(Event));
}

void Probe::Record(const std::string &Who, const std::string &Kind, const std::string &What, const std::string &Text,
                   uint64_t Address, uint64_t Value, unsigned Width) {
  TraceEvent E;
  E.Who = Who;
  E.Kind = Kind;
  E.What = What;
  E.Text = Text;
  E.Address = Address;
  E.Value = Value;
  E.Width = Width;
  Record(std::move(E));
}

// A hook equal in kind, module and index to one already present is ignored. The stub gets one
// breakpoint per address however many hooks share it.
void Probe::AddHook(uint64_t Address, Hook H) {
  std::vector<Hook> &List = mHooks[Address];
  for (const Hook &Existing : List) {
    if (Existing.Kind == H.Kind && Existing.Index == H.Index && Existing.Module == H.Module) return;
  }
  List.push_back(std::move(H));
  if (mInserted.insert(Address).second) mStub->InsertBreakpoint(Address);
}

// The breakpoint is removed only when the last hook at the address goes.
void Probe::RemoveHook(uint64_t Address, HookKind Kind, size_t Index) {
  auto It = mHooks.find(Address);
  if (It == mHooks.end()) return;
  std::erase_if(It->second, [&](const Hook &H) { return H.Kind == Kind && H.Index == Index; });
  if (It->second.empty()) {
    mHooks.erase(It);
    if (mInserted.erase(Address)) mStub->RemoveBreakpoint(Address);
  }
}

// One instruction, from wherever the processor stands, past any breakpoint of ours there.
void Probe::StepOver() {
  // Our breakpoint at the PC is lifted for the one step and set again afterwards, so it stays in
  // force for the next pass.
  uint64_t Pc = mStub->ReadRegisters()[Rip];
  bool Had = mInserted.count(Pc) != 0;
  if (Had) mStub->RemoveBreakpoint(Pc);
  mStub->Step();
  if (Had) mStub->InsertBreakpoint(Pc);
}

void Probe::Prepare() {
  for (const ModuleExpect &E : mSpec.Modules) {
    Watched W;
    W.Expect = E;
    W.Out.Name = E.Name;
    for (const PlacedFile &P : mFlash.Files) {
      if (P.Request.Stem() == E.Name) W.File = &P;
    }
    if (W.File == nullptr || W.File->Image.empty()) throw ProbeError(E.Name + ": its firmware file holds no image");
    // MapFolder/Name/Name.map; an empty path makes LoadModuleImage skip symbols.
    std::string Map = mSetup.MapFolder.empty() ? "" : mSetup.MapFolder + "/" + E.Name + "/" + E.Name + ".map";
    W.Image = LoadModuleImage(E.Name, W.File->Image, Map);
    // FvEntry is where the entry instruction sits in the volume's copy in memory, i.e. the file's
    // image address plus the entry's file offset.
    W.FvEntry = W.File->ImageAddress() + W.Image.EntryFileOffset;
    mModules.push_back(std::move(W));
  }
  // One read watchpoint on the signature of each volume that holds a followed module.
  for (size_t M = 0; M < mModules.size(); M++) {
    // Offset 40 in a firmware volume header is its signature field.
    uint64_t Signature = mModules[M].File->VolumeAddress + 40;
    auto It = std::find_if(mWatches.begin(), mWatches.end(), [&](const VolumeWatch &V) { return V.Address == Signature; });
    if (It == mWatches.end()) {
      mWatches.push_back({Signature, {M}, true});
    } else {
      It->Modules.push_back(M);
    }
  }
  for (const VolumeWatch &V : mWatches) mStub->InsertWatchpoint(GdbStub::Watch::Read, V.Address, 4);
}

// The firmware reads a volume's signature: once the module's whole file is in place there, its
// entry is made to jump to itself.
void Probe::OnVolumeRead(uint64_t Address) {
  for (VolumeWatch &V : mWatches) {
    if (!V.Active || V.Address != Address) continue;
    bool All = true;
    for (size_t M : V.Modules) {
      Watched &W = mModules[M];
      if (W.Patched) continue;
      // The whole file must match byte for byte. Otherwise the volume is not yet fully in place,
      // so this module stays unpatched and the watchpoint stays set.
      if (mStub->ReadMemory(W.File->Address(), W.File->Bytes.size()) != W.File->Bytes) {
        All = false;
        continue;
      }
      // The two original bytes are kept so that OnEntry can put them back.
      W.Original = mStub->ReadMemory(W.FvEntry, kJumpToSelf.size());
      mStub->WriteMemory(W.FvEntry, kJumpToSelf);
      W.Patched = true;
      W.Out.Armed = true;
      Record("debugger", "debugger", "armed",
             W.File->Label + " found whole at " + Hex(W.File->Address()) + " in volume " + W.File->VolumePath +
                 "; its entry " + Hex(W.FvEntry) + " there now jumps to itself until the module is reached");
    }
    // The watchpoint is removed only once every module in this volume has been patched.
    if (All) {
      V.Active = false;
      mStub->RemoveWatchpoint(GdbStub::Watch::Read, V.Address, 4);
    }
  }
}

std::string Probe::CpuMode(bool &Smm) {
  // The monitor's register dump is searched for the SMM flag and the CS mode; when neither CS64
  // nor CS32 appears, the mode is reported as 16-bit.
  std::string Info = mStub->Monitor("info registers");
  Smm = Info.find("SMM=1") != std::string::npos;
  if (Info.find("CS64") != std::string::npos) return "64-bit";
  if (Info.find("CS32") != std::string::npos) return "32-bit";
  return "16-bit";
}

// The processor was stopped to look for a module spinning on its entry.
void Probe::Poll() {
  Registers R = mStub->ReadRegisters();
  uint64_t Pc = R[Rip];
  std::vector<uint8_t> Here;
  try {
    Here = mStub->ReadMemory(Pc, 2);
  } catch (const ProbeError &) {
    // Memory at the PC may not be readable; that only means no module spins there, so the poll
    // ends quietly.
    return;  // nothing readable there (the processor between modes): no module spins
  }
  if (Here != kJumpToSelf) return;
  for (size_t M = 0; M < mModules.size(); M++) {
    Watched &W = mModules[M];
    if (!W.Patched || W.Out.Reached) continue;
    // An entry RVA of 0x345 spinning at 0x7E012345 puts the base at 0x7E012000. An MZ or VZ header
    // at the base plus LowRva confirms that the spin belongs to this module and not to another
    // patched entry.
    uint64_t Base = Pc - W.Image.Info.AddressOfEntryPoint;
    std::vector<uint8_t> Header = mStub->ReadMemory(Base + W.Image.LowRva, 2);
    bool Te = W.Image.Info.Format == imagetools::ImageFormat::Te;
    // The vector takes the first two characters of the literal, without its terminator.
    if (Header != std::vector<uint8_t>(Te ? "VZ" : "MZ", (Te ? "VZ" : "MZ") + 2)) continue;
    OnEntry(M, R);
    return;
  }
}

void Probe::NameTable(const std::string &Kind, uint64_t Address, unsigned PointerSize, bool Remember) {
  // A null table is ignored. Remember adds the table to mTables so that NameOf can read it again
  // later.
  if (Address == 0) return;
  for (const InterfaceMember &Member : InterfaceMembers(Kind, PointerSize)) {
    uint64_t Function = mStub->ReadPointer(Address + Member.Offset, PointerSize);
    if (Function != 0) mCallees[Function] = Member.Name;
  }
  if (Remember) mTables.push_back({Kind, Address, PointerSize});
}

std::string Probe::NameOf(uint64_t Address) {
  auto It = mCallees.find(Address);
  if (It != mCallees.end()) return It->second;
  // Slots the firmware fills late are picked up by reading every remembered table again before
  // giving up on a name.
  for (const KnownTable &T : std::vector<KnownTable>(mTables)) NameTable(T.Kind, T.Address, T.PointerSize, false);
  It = mCallees.find(Address);
  if (It != mCallees.end()) return It->second;
  return "call " + Hex(Address);
}

std::string Probe::CodeName(uint64_t Address) {
  for (const Watched &W : mModules) {
    if (W.Contains(Address)) return W.Out.Name + ":" + W.Image.Describe(static_cast<uint32_t>(Address - W.Out.Base));
  }
  return Hex(Address);
}

void Probe::AddCallback(size_t M, uint64_t Address, const std::string &Label) {
  Watched &W = mModules[M];
  // Only addresses inside the module's code are hooked, and each at most once.
  if (!W.IsCode(Address) || !W.Callbacks.insert(Address).second) return;
  AddHook(Address, {HookKind::Callback, M, 0, Label});
}

// An interface the module installs: its members in the module's code are entered by other code.
void Probe::AddPublished(size_t M, const InterfaceGrant &Interface) {
  Watched &W = mModules[M];
  if (!W.Contains(Interface.Address)) return;
  // Up to 16 slots are read. Null slots are skipped, and the first nonzero slot outside the
  // module's code ends the scan.
  for (unsigned Slot = 0; Slot < 16; Slot++) {
    uint64_t Function = mStub->ReadPointer(Interface.Address + Slot * W.Ptr(), W.Ptr());
    if (Function == 0) continue;
    if (!W.IsCode(Function)) break;
    AddCallback(M, Function, "member " + std::to_string(Slot) + " of " + Interface.Kind);
  }
}

void Probe::OnEntry(size_t M, const Registers &R) {
  Watched &W = mModules[M];
  uint64_t Pc = R[Rip];
  W.Out.Reached = true;
  W.Out.ReachedAt = Now();
  W.Out.Entry = Pc;
  // The base is derived from where the entry was reached; a module copied elsewhere gets its
  // copy's base.
  W.Out.Base = Pc - W.Image.Info.AddressOfEntryPoint;
  W.Out.InPlace = Pc == W.FvEntry;
  // The module runs its own code from here on.
  mStub->WriteMemory(Pc, W.Original);
  if (!W.Out.InPlace) mStub->WriteMemory(W.FvEntry, W.Original);
  W.Out.CpuMode = CpuMode(W.Out.InSmm);
  const unsigned P = W.Ptr();
  uint64_t Sp = R[Rsp];
  // At entry the return address is on top of the stack.
  uint64_t Return = mStub->ReadPointer(Sp, P);
  // IA-32 entries take their arguments on the stack after the return address; x64 entries take
  // them in RCX and RDX.
  if (W.Image.Is32) {
    W.Out.Handle = mStub->ReadPointer(Sp + 4, 4);
    W.Out.PeiServices = mStub->ReadPointer(Sp + 8, 4);
  } else {
    W.Out.Handle = R[Rcx];
    W.Out.PeiServices = R[Rdx];
  }
  Pending Entry;
  Entry.Id = mNextPending++;
  Entry.Module = M;
  Entry.ReturnAddress = Return;
  // Sp + P is the stack pointer once the entry has popped its return address; OnReturn matches on
  // it.
  Entry.Sp = Sp + P;
  Entry.Kind = Pending::Entry;
  mPending.push_back(Entry);
  AddHook(Return, {HookKind::Return, M, Entry.Id, ""});
  std::string Symbol = W.Image.Describe(W.Image.Info.AddressOfEntryPoint);
  Record(W.Out.Name, "phase", "entry", "entry " + Symbol + " of " + W.Out.Name + " reached: " + W.Out.Where(), Pc);

  // Modules not followed get only entry and return tracking, with no site breakpoints or table
  // names.
  if (!W.Expect.Follow) return;
  for (size_t S = 0; S < W.Image.Sites.size(); S++) {
    AddHook(W.Out.Base + W.Image.Sites[S].Rva, {HookKind::Site, M, S, ""});
  }
  if (W.Image.Is32) {
    // EFI_PEI_SERVICES **: the table's address is the pointer it points to.
    NameTable("EFI_PEI_SERVICES", mStub->ReadPointer(W.Out.PeiServices, 4), 4, true);
  } else {
    uint64_t SystemTable = W.Out.PeiServices;
    // On x64 the second argument is the system table, through which the boot and runtime service
    // tables are named.
    NameTable("EFI_BOOT_SERVICES", mStub->ReadPointer(SystemTable + OFFSET_OF(EFI_SYSTEM_TABLE, BootServices), 8), 8, true);
    NameTable("EFI_RUNTIME_SERVICES", mStub->ReadPointer(SystemTable + OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices), 8),
              8, true);
  }
}

void Probe::OnStop(const StopReply &Stop) {
  // Watchpoint stops only arm modules and the processor continues; all other stops run the hooks
  // at the PC.
  if (Stop.WatchAddress) {
    OnVolumeRead(*Stop.WatchAddress);
    mStub->Continue();
    return;
  }
  uint64_t Pc = mStub->ReadRegisters()[Rip];
  Dispatch(Pc);
  ResumeAfter(Pc);
}

void Probe::Dispatch(uint64_t Pc) {
  auto It = mHooks.find(Pc);
  if (It == mHooks.end()) return;
  // Returns first (they only read), then callbacks and sites, which may move the processor on.
  std::vector<Hook> Hooks = It->second;
  // The stable sort moves Return hooks to the front while the other hooks keep the order they were
  // added in.
  std::stable_sort(Hooks.begin(), Hooks.end(), [](const Hook &A, const Hook &B) {
    return (A.Kind == HookKind::Return) > (B.Kind == HookKind::Return);
  });
  for (const Hook &H : Hooks) {
    Registers R = mStub->ReadRegisters();
    // A handler that stepped or wrote Rip has moved the processor, so the remaining hooks here no
    // longer apply.
    if (R[Rip] != Pc) return;  // a handler moved the processor on
    switch (H.Kind) {
      case HookKind::Return: OnReturn(H, R); break;
      case HookKind::Callback: OnCallback(H, R); break;
      case HookKind::Site: OnSite(H, R); break;
    }
  }
}

// After the hooks at HandledPc: handle each new place the processor was moved to, then step off
// any breakpoint of ours under it and let it run.
void Probe::ResumeAfter(uint64_t HandledPc) {
  // Each pass either runs the hooks at a PC reached by a handler or steps off one of our
  // breakpoints; 64 passes bound the loop. After a step, HandledPc is reset so that hooks where
  // the step lands still run, even at the same address.
  for (int Guard = 0; Guard < 64; Guard++) {
    uint64_t Pc = mStub->ReadRegisters()[Rip];
    if (Pc != HandledPc && mHooks.count(Pc)) {
      Dispatch(Pc);
      HandledPc = Pc;
      continue;
    }
    if (!mInserted.count(Pc)) break;
    StepOver();
    HandledPc = ~0ull;
  }
  mStub->Continue();
}

void Probe::OnSite(const Hook &H, const Registers &R) {
  Watched &W = mModules[H.Module];
  const Site &S = W.Image.Sites[H.Index];
  const std::string &Who = W.Out.Name;
  switch (S.Kind) {
    case SiteKind::Call:
    case SiteKind::Jump: {
      // One step lands on the target; a target inside the module is an internal call and opens
      // nothing.
      StepOver();
      Registers Into = mStub->ReadRegisters();
      if (W.Contains(Into[Rip])) return;  // a call within the module
      OnServiceCall(H.Module, Into);
      return;
    }
    case SiteKind::Out: {
      // The port comes from DX's low 16 bits or from the immediate operand, and is read before the
      // instruction runs.
      uint16_t Port = S.PortInDx ? static_cast<uint16_t>(R[Rdx]) : S.Port;
      // Width 2 with RAX 0x1234DEAD gives 0xDEAD.
      uint64_t Value = R[Rax] & Mask(S.Width);
      char Text[64];
      std::snprintf(Text, sizeof Text, "out 0x%X <- 0x%llX (%u-bit)", Port, static_cast<unsigned long long>(Value),
                    S.Width * 8);
      Record(Who, "io-write", "", Text, Port, Value, S.Width);
      W.Halt.Write(Port, Value, S.Width);
      // The halt is recorded once; later cycles change nothing.
      if (W.Halt.Complete() && !W.Out.Halt) {
        W.Out.Halt = W.Halt.Code();
        Record(Who, "phase", "halt", Who + " halted with post code " + Hex(*W.Out.Halt) + " (the pattern ran " +
                                         std::to_string(HaltPattern::kCyclesWanted) + " whole cycles)");
      }
      return;
    }
    case SiteKind::In: {
      uint16_t Port = S.PortInDx ? static_cast<uint16_t>(R[Rdx]) : S.Port;
      // An input's value exists only after the instruction runs, so the port is taken first and
      // then the processor steps.
      StepOver();
      uint64_t Value = mStub->ReadRegisters()[Rax] & Mask(S.Width);
      char Text[64];
      std::snprintf(Text, sizeof Text, "in 0x%X -> 0x%llX (%u-bit)", Port, static_cast<unsigned long long>(Value),
                    S.Width * 8);
      Record(Who, "io-read", "", Text, Port, Value, S.Width);
      return;
    }
    case SiteKind::Rdmsr: {
      uint32_t Index = static_cast<uint32_t>(R[Rcx]);
      StepOver();
      Registers After = mStub->ReadRegisters();
      // EDX:EAX after the step; RDX 0x1 and RAX 0x2 give 0x100000002.
      uint64_t Read = (After[Rdx] & 0xFFFFFFFF) << 32 | (After[Rax] & 0xFFFFFFFF);
      std::string Text = "rdmsr " + Hex(Index) + " -> ";
      auto Answer = mSpec.Msrs.find(Index);
      if (Answer != mSpec.Msrs.end()) {
        // The real rdmsr has already run; the spec's answer replaces its result in RAX and RDX.
        mStub->WriteRegister(Rax, Answer->second & 0xFFFFFFFF);
        mStub->WriteRegister(Rdx, Answer->second >> 32);
        Text += Hex(Answer->second) + " (answered by the debugger; the processor read " + Hex(Read) + ")";
        Read = Answer->second;
      } else {
        Text += Hex(Read);
      }
      Record(Who, "msr-read", "", Text, Index, Read, 8);
      return;
    }
    case SiteKind::Wrmsr: {
      // The write is only recorded; the instruction runs when ResumeAfter steps off the site.
      uint64_t Value = (R[Rdx] & 0xFFFFFFFF) << 32 | (R[Rax] & 0xFFFFFFFF);
      Record(Who, "msr-write", "", "wrmsr " + Hex(R[Rcx] & 0xFFFFFFFF) + " <- " + Hex(Value), R[Rcx] & 0xFFFFFFFF,
             Value, 8);
      return;
    }
    case SiteKind::Cpuid: {
      uint64_t Leaf = R[Rax] & 0xFFFFFFFF;
      StepOver();
      Registers After = mStub->ReadRegisters();
      Record(Who, "cpuid", "", "cpuid " + Hex(Leaf) + " (ecx " + Hex(R[Rcx] & 0xFFFFFFFF) + ") -> si " +
                                   Hex(After[Rsi] & 0xFFFF), Leaf, After[Rsi] & 0xFFFF, 4);
      return;
    }
    case SiteKind::ReadDr:
    case SiteKind::ReadCr4: {
      StepOver();
      // The value is in the destination register only after the move has run.
      uint64_t Value = mStub->ReadRegisters()[S.Gpr];
      std::string Name = S.Kind == SiteKind::ReadCr4 ? "CR4" : "DR" + std::to_string(S.Register);
      Record(Who, "reg-read", "", "read " + Name + " -> " + Hex(Value), 0, Value, W.Ptr());
      return;
    }
    case SiteKind::WriteDr:
    case SiteKind::WriteCr4: {
      std::string Name = S.Kind == SiteKind::WriteCr4 ? "CR4" : "DR" + std::to_string(S.Register);
      // For a write, the source register already holds the value before the move runs.
      Record(Who, "reg-write", "", "write " + Name + " <- " + Hex(R[S.Gpr]), 0, R[S.Gpr], W.Ptr());
      return;
    }
  }
}

// The processor stands on the first instruction of something outside the module that the module
// called (or jumped to, as its last act).
void Probe::OnServiceCall(size_t M, const Registers &R) {
  Watched &W = mModules[M];
  const unsigned P = W.Ptr();
  uint64_t Sp = R[Rsp];
  uint64_t Return = mStub->ReadPointer(Sp, P);
  std::string Name = NameOf(R[Rip]);
  CallFrame Frame(*mStub, R, W.Image.Is32);
  Frame.NameCode = [this](uint64_t A) { return CodeName(A); };
  DecodedCall Call = DecodeCall(Name, Frame);
  // A matching skip fakes a return: RAX is set to 0, which the trace shows as EFI_SUCCESS, Rip to
  // the return address, and the stack pointer past the return address.
  for (const Intervention &V : mSpec.Debugger) {
    if (V.Module != W.Out.Name || V.Skip.empty() || (V.Skip != Call.What && V.Skip != Name)) continue;
    mStub->WriteRegister(Rax, 0);
    mStub->WriteRegister(Rip, Return);
    mStub->WriteRegister(Rsp, Sp + P);
    Record(W.Out.Name, "service", Call.What, Call.Text + " -> skipped by the debugger (EFI_SUCCESS)", R[Rip]);
    return;
  }
  // Facts, callbacks and published interfaces come from decoding the call before it runs.
  for (const std::string &Fact : Call.Facts) Record(W.Out.Name, "fact", Call.What, Fact);
  for (const CallbackGrant &C : Call.Callbacks) AddCallback(M, C.Address, C.Label);
  for (const InterfaceGrant &I : Call.Published) AddPublished(M, I);
  Pending Open;
  Open.Id = mNextPending++;
  Open.Module = M;
  Open.ReturnAddress = Return;
  Open.Sp = Sp + P;
  Open.Kind = Pending::Service;
  Open.Call = std::move(Call);
  mPending.push_back(std::move(Open));
  AddHook(Return, {HookKind::Return, M, mPending.back().Id, ""});
}

void Probe::OnReturn(const Hook &H, const Registers &R) {
  auto It = std::find_if(mPending.begin(), mPending.end(), [&](const Pending &P) { return P.Id == H.Index; });
  if (It == mPending.end()) return;
  Watched &W = mModules[It->Module];
  // For IA-32 modules the stack pointer is compared in 32 bits, as Pending.Sp was taken.
  uint64_t Sp = W.Image.Is32 ? R[Rsp] & 0xFFFFFFFF : R[Rsp];
  // Another call, or a deeper recursion, reaching the same return address has a different stack
  // pointer and is left open.
  if (Sp != It->Sp) return;  // the same place reached by another call
  Pending Done = std::move(*It);
  mPending.erase(It);
  RemoveHook(Done.ReturnAddress, HookKind::Return, Done.Id);
  const unsigned P = W.Ptr();
  // Status is masked to the pointer size, so an IA-32 return of 0x80000003 reads as a 32-bit
  // status.
  uint64_t Status = R[Rax] & Mask(P);
  switch (Done.Kind) {
    case Pending::Entry:
      W.Out.Returned = true;
      W.Out.Status = Status;
      Record(W.Out.Name, "phase", "return", W.Out.Name + " returned " + StatusName(Status, P), 0, Status);
      return;
    case Pending::Callback:
      // Event notifications return nothing; PEI callbacks, SMI handlers and interface members a status.
      Record(W.Out.Name, "callback", "return",
             CodeName(Done.Function) + " returned" +
                 (Done.Label.rfind("notify at", 0) == 0 ? "" : " " + StatusName(Status, P)));
      return;
    case Pending::Service: {
      CallFrame Frame(*mStub, R, W.Image.Is32);
      Frame.NameCode = [this](uint64_t A) { return CodeName(A); };
      CallResult Result = Done.Call.Finish ? Done.Call.Finish(Frame) : CallResult{};
      if (Result.Interface) {
        // Only the SMM system table is remembered for rereading; other returned tables are named
        // once.
        NameTable(Result.Interface->Kind, Result.Interface->Address, P, Result.Interface->Kind == "EFI_SMM_SYSTEM_TABLE2");
      }
      if (Done.Call.What == "GetCapabilities" && !Result.Data.empty()) {
        W.Out.Smram.clear();
        // Data is read as consecutive EFI_SMRAM_DESCRIPTORs. With the 32-byte descriptor, 70 bytes
        // give 2 ranges and the trailing 6 bytes are ignored.
        for (size_t At = 0; At + sizeof(EFI_SMRAM_DESCRIPTOR) <= Result.Data.size(); At += sizeof(EFI_SMRAM_DESCRIPTOR)) {
          EFI_SMRAM_DESCRIPTOR D;
          std::memcpy(&D, Result.Data.data() + At, sizeof D);
          W.Out.Smram.push_back({D.CpuStart, D.PhysicalSize});
          // The range end shown is inclusive.
          Result.Text += " [" + Hex(D.CpuStart) + "-" + Hex(D.CpuStart + D.PhysicalSize - 1) + " state " +
                         Hex(D.RegionState) + "]";
        }
      }
      Record(W.Out.Name, "service", Done.Call.What, Done.Call.Text + Result.Text, 0, Status);
      return;
    }
  }
}

void Probe::OnCallback(const Hook &H, const Registers &R) {
  Watched &W = mModules[H.Module];
  const unsigned P = W.Ptr();
  uint64_t Sp = R[Rsp];
  uint64_t Return = mStub->ReadPointer(Sp, P);
  // A return address inside the module means the module called its own function, which is not a
  // callback.
  if (W.Contains(Return)) return;  // the module calling its own function
  uint64_t Pc = R[Rip];
  bool Smm = false;
  std::string Mode = CpuMode(Smm);
  TraceEvent E;
  E.Who = W.Out.Name;
  E.Kind = "callback";
  E.What = "enter";
  E.Text = H.Label + ": " + CodeName(Pc) + (Smm ? " (in SMM)" : " (outside SMM)");
  E.Address = Pc;
  E.InSmm = Smm;
  bool InSmram = false;
  // Pc - S.Start < S.Size is tested only after Pc >= S.Start, so the subtraction cannot wrap.
  for (const SmramRange &S : W.Out.Smram) InSmram = InSmram || (Pc >= S.Start && Pc - S.Start < S.Size);
  if (InSmram && !Smm) {
    std::vector<uint8_t> Code = mStub->ReadMemory(Pc, 4);
    char Bytes[32];
    std::snprintf(Bytes, sizeof Bytes, "%02X %02X %02X %02X", Code[0], Code[1], Code[2], Code[3]);
    E.Text += "; the code lies in SMRAM, where the processor outside SMM reads " + std::string(Bytes);
  }
  Record(E);
  for (const Intervention &V : mSpec.Debugger) {
    // The forced return applies only when the processor is outside SMM; it leaves the same
    // register state as a skipped service.
    if (V.Module != W.Out.Name || !V.ReturnOutsideSmm || Smm) continue;
    mStub->WriteRegister(Rax, 0);
    mStub->WriteRegister(Rip, Return);
    mStub->WriteRegister(Rsp, Sp + P);
    Record(W.Out.Name, "debugger", "return", "the debugger made " + CodeName(Pc) + " return at once");
    return;
  }
  Pending C;
  C.Id = mNextPending++;
  C.Module = H.Module;
  C.ReturnAddress = Return;
  C.Sp = Sp + P;
  C.Kind = Pending::Callback;
  C.Label = H.Label;
  C.Function = Pc;
  mPending.push_back(std::move(C));
  AddHook(Return, {HookKind::Return, H.Module, mPending.back().Id, ""});
}

void Probe::ReadConsole() {
  mConsole = mQemu->ConsoleText();
  // The shell is detected once, from the console text.
  if (!mResult.Shell && mConsole.find("UEFI Interactive Shell") != std::string::npos) {
    mResult.Shell = true;
    mResult.ShellAt = Now();
    Record("firmware", "phase", "shell", "the boot reached the shell");
  }
  // The first "!!!! " banner starts a 500 ms grace period in Follow. Until it ends, the text from
  // the banner on is read again on every call, so the report grows to its full length.
  size_t At = mConsole.find("!!!! ");
  if (At != std::string::npos && mResult.Exception.empty()) {
    mExceptionSeen = Clock::now();
    mResult.Exception = "(being read)";
  }
  if (mExceptionSeen != Clock::time_point{}) {
    std::string Text = mConsole.substr(At);
    // Keep the report's lines readable: no escape sequences or carriage returns.
    Text = std::regex_replace(Text, std::regex("\x1b\\[[0-9;]*[A-Za-z]|\r"), "");
    // At most 1200 characters of the report are kept.
    mResult.Exception = Text.substr(0, 1200);
  }
}

bool Probe::Decided() const {
  for (const Watched &W : mModules) {
    // Each module must be reached and then either return or halt; a run that wants the shell also
    // waits for it.
    if (!W.Out.Reached) return false;
    if (!W.Out.Returned && !W.Out.Halt) return false;
  }
  // Callbacks come later in the boot: a run that must reach the shell waits for it.
  return !mSpec.Shell || mResult.Shell;
}

void Probe::Follow() {
  // The checks come in order: decided, shell, exception after 500 ms, time limit. A shell reached
  // ends the run even while modules are undecided.
  const auto Limit = std::chrono::seconds(mSpec.Limit);
  while (true) {
    ReadConsole();
    if (Decided()) {
      mResult.Ended = "every module ended as its run expects" + std::string(mResult.Shell ? " and the boot reached the shell" : "");
      break;
    }
    if (mResult.Shell) {
      mResult.Ended = "the boot reached the shell";
      break;
    }
    if (mExceptionSeen != Clock::time_point{} && Clock::now() - mExceptionSeen > milliseconds(500)) {
      mResult.Ended = "the firmware reported a processor exception";
      break;
    }
    if (Clock::now() - mStart > Limit) {
      mResult.Ended = "the time limit of " + std::to_string(mSpec.Limit) + " s";
      break;
    }
    bool Searching = false;
    // While a patched module is still unreached, waits are 50 ms and each timeout interrupts the
    // processor to poll; otherwise waits are 200 ms with no interrupt.
    for (const Watched &W : mModules) Searching = Searching || (W.Patched && !W.Out.Reached);
    auto Stop = mStub->WaitStop(milliseconds(Searching ? 50 : 200));
    if (!Stop) {
      if (!mQemu->Running()) {
        mResult.Ended = mQemu->ExitText();
        break;
      }
      if (!Searching) continue;
      mStub->Interrupt();
      Stop = mStub->WaitStop(milliseconds(5000));
      if (!Stop) throw ProbeError("the processor did not stop when the debugger asked");
      // An interrupt stop is polled for a spinning entry. If the processor also stands on a hook
      // address, those hooks run before it resumes; a watchpoint stop goes on to OnStop.
      if (!Stop->WatchAddress) {
        Poll();
        uint64_t Pc = mStub->ReadRegisters()[Rip];
        if (mHooks.count(Pc)) {
          Dispatch(Pc);
          ResumeAfter(Pc);
        } else {
          ResumeAfter(~0ull);
        }
        continue;
      }
    }
    if (Stop->Exited) {
      mResult.Ended = "QEMU's machine ended";
      break;
    }
    OnStop(*Stop);
  }
  // When the time limit ends the run, the processor is stopped once more to report where it was.
  if (mResult.Ended.rfind("the time limit", 0) == 0) {
    // Where the processor stood, for the one who reads the report.
    mStub->Interrupt();
    if (mStub->WaitStop(milliseconds(5000))) {
      uint64_t Pc = mStub->ReadRegisters()[Rip];
      mResult.Ended += "; the processor was at " + CodeName(Pc);
    }
  }
}

RunResult Probe::Run() {
  namespace fs = std::filesystem;
  fs::create_directories(mSetup.WorkFolder);
  // SMM runs use the secboot build of OVMF's code.
  std::string Base = mSetup.OvmfFolder + (mSpec.Smm ? "/OVMF_CODE_4M.secboot.fd" : "/OVMF_CODE_4M.fd");
  std::string Variables = mSetup.OvmfFolder + "/OVMF_VARS_4M.fd";
  for (const std::string &Needed : {Base, Variables}) {
    if (!fs::exists(Needed)) throw ProbeError(Needed + " is missing (scripts/install-deps.sh installs the ovmf package)");
  }
  mFlash = BuildFlash(Base, mSpec.Files, mSetup.FileFolders);
  for (const PlacedFile &P : mFlash.Files) {
    mResult.Files.push_back(P.Label + " in volume " + P.VolumePath + " at offset " + Hex(P.Offset) + " (" +
                            Hex(P.Address()) + " once the volume is in memory)" + (P.Request.Apriori ? ", a-priori" : "") +
                            (P.Request.Rebase ? ", rebased to execute in place" : ""));
  }
  std::string FlashPath = mSetup.WorkFolder + "/flash.fd";
  if (auto Fault = imagetools::WriteImageFile(FlashPath, mFlash.Image)) throw ProbeError(Fault->Text());
  QemuOptions Options;
  Options.Code = FlashPath;
  Options.Variables = mSetup.WorkFolder + "/variables.fd";
  // Each run gets a fresh copy of the variable store, made writable.
  fs::copy_file(Variables, Options.Variables, fs::copy_options::overwrite_existing);
  fs::permissions(Options.Variables, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  Options.Smm = mSpec.Smm;
  Options.Console = mSetup.WorkFolder + "/console.log";
  Options.GdbSocket = mSetup.WorkFolder + "/gdb.socket";
  // Old console and socket files are removed so neither is mistaken for this run's.
  fs::remove(Options.Console);
  fs::remove(Options.GdbSocket);

  mQemu = std::make_unique<QemuMachine>(Options);
  try {
    mStub = std::make_unique<GdbStub>(Options.GdbSocket, milliseconds(15000));
  } catch (const ProbeError &) {
    // When QEMU has already exited, its exit text explains the failed connection better than the
    // connect error.
    if (!mQemu->Running()) throw ProbeError(mQemu->ExitText());
    throw;
  }
  // The watchpoints go in before the first Continue, so no volume read is missed; the clock starts
  // after Prepare.
  Prepare();
  mStart = Clock::now();
  mStub->Continue();
  try {
    Follow();
  } catch (const ProbeError &) {
    // A machine that ended (a reset with -no-reboot, a crash of QEMU) ends the run; anything else
    // is the debugger's own failure.
    if (mQemu->Running()) throw;
    mResult.Ended = mQemu->ExitText();
  }
  mResult.Seconds = Now();
  // Calls still open when the run stopped: shown as such.
  for (const Pending &P : mPending) {
    const Watched &W = mModules[P.Module];
    if (P.Kind == Pending::Service) {
      Record(W.Out.Name, "service", P.Call.What, P.Call.Text + " -> (had not returned when the run ended)");
    }
  }
  ReadConsole();
  // The last 1500 console characters are kept, with escape sequences and carriage returns removed.
  mResult.ConsoleTail = std::regex_replace(mConsole.size() > 1500 ? mConsole.substr(mConsole.size() - 1500) : mConsole,
                                           std::regex("\x1b\\[[0-9;]*[A-Za-z]|\r"), "");
  // The stub is closed before QEMU is stopped.
  mStub.reset();
  mQemu->Stop();
  for (Watched &W : mModules) mResult.Modules.push_back(W.Out);
  return mResult;
}

}  // namespace

std::string ModuleOutcome::Where() const {
  if (!Reached) return "never dispatched";
  std::string Text = (InPlace ? "executed in place at " + Hex(Entry) + " in its volume's copy"
                              : "loaded at " + Hex(Base) + ", entry " + Hex(Entry));
  Text += ", " + CpuMode + " code, " + (InSmm ? "processor in SMM" : "processor outside SMM");
  for (const SmramRange &S : Smram) {
    if (Entry >= S.Start && Entry - S.Start < S.Size) {
      Text += ", inside SMRAM " + Hex(S.Start) + "-" + Hex(S.Start + S.Size - 1);
    }
  }
  return Text + ", " + Seconds(ReachedAt) + " after power-on";
}

std::string ModuleOutcome::Ending() const {
  if (!Reached) return "never ran";
  if (Halt) return "halted with post code " + Hex(*Halt);
  // The pointer size for the status name follows the CPU mode seen at entry.
  if (Returned) return "entry returned " + StatusName(Status, CpuMode == "32-bit" ? 4 : 8);
  return "entry had not returned when the run ended";
}

RunResult RunProbe(const RunSpec &Spec, const ProbeSetup &Setup) {
  Probe P(Spec, Setup);
  RunResult Result = P.Run();
  CheckRun(Spec, Result);
  return Result;
}

// Each failure is appended to R.Failures. A module never armed, or never reached, gets one failure
// and no further checks.
void CheckRun(const RunSpec &Spec, RunResult &R) {
  auto Fail = [&](const std::string &Text) { R.Failures.push_back(Text); };
  for (const ModuleExpect &E : Spec.Modules) {
    auto It = std::find_if(R.Modules.begin(), R.Modules.end(), [&](const ModuleOutcome &O) { return O.Name == E.Name; });
    if (It == R.Modules.end()) continue;
    const ModuleOutcome &O = *It;
    if (!O.Armed) {
      Fail(E.Name + "'s firmware file was never found whole where its volume should lie in memory (the run ended: " +
           R.Ended + ")");
      continue;
    }
    if (!O.Reached) {
      Fail(E.Name + " was not dispatched: its entry point was never reached (the run ended: " + R.Ended + ")");
      continue;
    }
    if (E.Runs == "in place" && !O.InPlace) Fail(E.Name + " did not execute in place: " + O.Where());
    if (E.Runs == "copied" && O.InPlace) Fail(E.Name + " was not copied and relocated: " + O.Where());
    if (E.Runs == "smm") {
      bool Inside = false;
      for (const SmramRange &S : O.Smram) Inside = Inside || (O.Entry >= S.Start && O.Entry - S.Start < S.Size);
      if (!O.InSmm) Fail(E.Name + "'s entry did not run in SMM: " + O.Where());
      if (!Inside) {
        Fail(E.Name + "'s entry " + Hex(O.Entry) + " lies in no SMRAM range that SmmAccess2 reported to it" +
             (O.Smram.empty() ? " (none were reported)" : ""));
      }
    }
    if (E.Entry) {
      unsigned P = O.CpuMode == "32-bit" ? 4 : 8;
      if (!O.Returned) {
        Fail(E.Name + "'s entry did not return " + *E.Entry + ": it " + O.Ending());
      } else if (StatusName(O.Status, P) != *E.Entry) {
        Fail(E.Name + "'s entry returned " + StatusName(O.Status, P) + ", not " + *E.Entry);
      }
    }
    if (E.Halt && (!O.Halt || *O.Halt != *E.Halt)) {
      Fail(E.Name + " did not halt with post code " + Hex(*E.Halt) + ": it " + O.Ending());
    }
  }
  if (Spec.Shell && !R.Shell) Fail("the boot did not reach the shell (the run ended: " + R.Ended + ")");
  size_t From = 0;
  // Patterns are matched in order: From continues past the event that matched the last pattern. If
  // A matches event 3, B is searched from event 4 on.
  for (const std::string &Pattern : Spec.Expect) {
    std::regex Want(Pattern);
    bool Found = false;
    for (; From < R.Trace.size() && !Found; From++) {
      Found = std::regex_search(R.Trace[From].Who + ": " + R.Trace[From].Text, Want);
    }
    if (!Found) Fail("the trace does not show \"" + Pattern + "\" (in the expected order)");
  }
}

}  // namespace probe
