#include "Sweep/SweepChecks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "Firmware/Pool.h"
#include "Firmware/Text.h"
#include "Scenario/Scenario.h"
#include "Sweep/FaultSweep.h"

namespace emu {

namespace {

constexpr uint32_t kBootServicesData = 4;
constexpr uint32_t kRuntimeServicesData = 6;
constexpr uint64_t kSmramRangeSize = 32;  // one EFI_SMRAM_DESCRIPTOR
constexpr uint64_t kSetupSize = 1351;
constexpr uint64_t kS3BlockSize = 16;
constexpr uint32_t kS3BlockToken = 515;
constexpr uint32_t kCommBufferToken = 516;

const char *const kPei = "PlatformPei";
const char *const kDxe = "PlatformDxe";
const char *const kSmm = "PlatformSmm";

bool Contains(const std::string &Text, const char *Part) { return Text.find(Part) != std::string::npos; }

bool IsModule(const std::string &Name) {
  const std::vector<std::string> &Modules = ModuleNames();
  return std::find(Modules.begin(), Modules.end(), Name) != Modules.end();
}

std::optional<EFI_STATUS> StatusOf(const BootResult &Boot, const std::string &Module) {
  const ModuleRun *Run = Boot.Module(Module);
  if (Run == nullptr || !Run->Started || Run->Halted) return std::nullopt;
  return Run->Status;
}

bool Succeeded(const BootResult &Boot, const std::string &Module) {
  const std::optional<EFI_STATUS> Status = StatusOf(Boot, Module);
  return Status && !EFI_ERROR(*Status);
}

// Error texts with their numbers masked: addresses move when a failure changes what is allocated.
std::string Masked(const TraceEvent &E) {
  static const std::regex Number("0x[0-9a-fA-F]+|[0-9]+");
  return E.Who + " " + E.What + ": " + std::regex_replace(E.Text, Number, "#");
}

template <typename T, typename Same>
bool Among(const std::vector<T> &Part, const std::vector<T> &Whole, Same &&Equal) {
  std::vector<bool> Used(Whole.size(), false);
  for (const T &P : Part) {
    bool Found = false;
    for (size_t I = 0; I < Whole.size() && !Found; I++) {
      if (!Used[I] && Equal(P, Whole[I])) Used[I] = Found = true;
    }
    if (!Found) return false;
  }
  return true;
}

std::string BlockText(const PoolBlockRecord &B) {
  return B.Owner + " left " + std::to_string(B.Size) + " bytes of " + MemoryTypeName(B.Type) + " at " +
         Hex(B.Address) + " in the " + B.Pool + " allocated";
}

}  // namespace

bool DocumentedPostCode(uint32_t Code) {
  static const std::set<uint32_t> kCodes = {
      0x10133, 0x10170, 0x10314, 0x10355,                                  // low-level access
      0x70268, 0x70177, 0x70180,                                           // early-heap list
      0x90869, 0x90875, 0x90898, 0x90915, 0x90672, 0x90677, 0x90821, 0x90835, 0x90941, 0x90946};  // S3
  return kCodes.count(Code) != 0;
}

std::vector<std::string> CheckBoot(const Scenario &S, const BootResult &Boot, uint64_t Excused) {
  std::vector<std::string> Found;
  // With halts bypassed a halt means the machine stopped for another reason; kept, a halt with a
  // documented code is how a failure ends the boot.
  if (Boot.Halt && (S.Cpu.HaltBypassAnswer != 0 || !DocumentedPostCode(Boot.Halt->Code))) {
    Found.push_back("the board halted with post code " + Hex(Boot.Halt->Code) + " in step \"" + Boot.Halt->Step + "\"");
  }
  for (const PostCodeRecord &P : Boot.PostCodes) {
    if (!DocumentedPostCode(P.Code)) Found.push_back(P.Module + " announced the undocumented post code " + Hex(P.Code));
  }
  if (const std::optional<EFI_STATUS> Pei = StatusOf(Boot, kPei); Pei && *Pei != EFI_SUCCESS) {
    Found.push_back(std::string(kPei) + " returned " + StatusName(*Pei));
  }

  // The pool: what the modules may leave allocated.
  bool PeiDescriptor = false;
  for (const PoolBlockRecord &B : Boot.LivePool) {
    // The board's own blocks are its business; of those it hands out, the record and the S3
    // table are checked below. A block whose free was refused on purpose stays.
    if (!IsModule(B.Owner) || B.Address == Excused) continue;
    const bool Smram = B.Pool != "pool";
    if (B.Owner == kPei && B.Size == 3 * sizeof(void *) && !PeiDescriptor) {
      PeiDescriptor = true;  // the hooks PPI's descriptor
      continue;
    }
    if (B.Head.size() >= 24 && std::memcmp(B.Head.data() + 16, "HEAP", 4) == 0) continue;  // an early-heap node
    if (B.Address == Boot.S3.Block) continue;                                                // the S3 block
    if (B.Size == kS3BlockSize && (B.Type == kRuntimeServicesData || Smram) &&
        std::all_of(B.Head.begin() + 2, B.Head.begin() + 8, [](uint8_t Byte) { return Byte == 0; })) {
      continue;  // an S3 block whose address could not be published: its module still uses it
    }
    if (B.Owner == kDxe && !Smram && B.Size == kSetupSize && B.Type == kBootServicesData && Succeeded(Boot, kDxe)) {
      continue;  // mSetupData
    }
    if (B.Owner == kSmm && Smram && B.Size % kSmramRangeSize == 0 && Succeeded(Boot, kSmm)) continue;  // the ranges
    Found.push_back(BlockText(B));
  }
  std::set<uint64_t> Live;
  for (const PoolBlockRecord &B : Boot.LivePool) Live.insert(B.Address);
  for (const GetRecordCall &G : Boot.GetRecords) {
    if (G.Record != 0 && G.Record != Excused && Live.count(G.Record) != 0) {
      Found.push_back(G.Caller + " did not free the record " + Hex(G.Record) + " that GetRecord handed out");
    }
  }
  if (Boot.S3.PlacedTable != 0 && Boot.S3.PlacedTable != Excused && Boot.S3.TableFreed != (Boot.S3.TableClosed == 1)) {
    Found.push_back(Boot.S3.TableFreed ? "the S3 save table was freed without being sent"
                                       : "the S3 save table was sent but not freed");
  }
  return Found;
}

std::vector<std::string> CheckFaultyBoot(const Scenario &S, const FaultSite &Site, EFI_STATUS Status,
                                         const BootResult &Recording, const BootResult &Faulty) {
  // A free the firmware refused leaves its block allocated: that block is excused.
  uint64_t Excused = 0;
  if (Site.Service == "FreePool" || Site.Service == "SmmFreePool") {
    const size_t Open = Site.Call.find('(');
    if (Open != std::string::npos) Excused = std::strtoull(Site.Call.c_str() + Open + 1, nullptr, 16);
  }
  std::vector<std::string> Found = CheckBoot(S, Faulty, Excused);

  // The failed call: made, and the only one failed.
  const ServiceCallRecord *Failed = nullptr;
  size_t FailedCount = 0;
  for (const ServiceCallRecord &C : Faulty.ServiceCalls) {
    if (!C.Faulted) continue;
    FailedCount++;
    if (C.Service == Site.Service && C.Caller == Site.Caller && C.NthByCaller == Site.Nth) Failed = &C;
  }
  if (Failed == nullptr || FailedCount != 1) {
    Found.push_back("the call was not failed alone (" + std::to_string(FailedCount) + " calls failed)");
    return Found;
  }

  // Errors the emulator traced that the recording boot did not have.
  std::multiset<std::string> Known;
  for (const TraceEvent &E : Recording.Events) {
    if (E.Kind == EventKind::Error) Known.insert(Masked(E));
  }
  // A refused close leaves its event open, and the emulator reports that event when its image
  // goes away: the failed call's own consequence.
  const bool RefusedClose = Site.Service == "CloseEvent";
  for (const TraceEvent &E : Faulty.Events) {
    if (E.Kind != EventKind::Error) continue;
    if (RefusedClose && (Contains(E.Text, "is still open") || Contains(E.Text, "(notify "))) continue;
    auto It = Known.find(Masked(E));
    if (It != Known.end()) {
      Known.erase(It);
    } else {
      Found.push_back("emulator error: " + E.Who + " " + E.What + ": " + E.Text);
    }
  }

  // Module statuses: which module the failed call decides, and how.
  const std::string &Call = Site.Call;
  std::map<std::string, EFI_STATUS> Expected;
  for (const ModuleRun &M : Recording.Modules) {
    if (M.Started && !M.Halted) Expected[M.Name] = M.Status;
  }
  auto LastOf = [&](const char *Service, const char *Argument) {
    // The last call of Service by PlatformSmm whose traced text holds Argument: the entry's.
    uint64_t Last = 0, Nth = 0;
    for (const TraceEvent &E : Recording.Events) {
      if (E.Kind != EventKind::Service || E.Who != kSmm || E.What != Service) continue;
      Nth++;
      if (Argument == nullptr || Contains(E.Text, Argument)) Last = Nth;
    }
    return Last;
  };
  bool NoSmiHandlers = false;
  if (Site.Caller == kDxe && ((Site.Service == "AllocatePool" && Contains(Call, ", 1351)")) ||
                              (Site.Service == "GetVariable" && Contains(Call, "\"Setup\"")))) {
    Expected[kDxe] = Status;
  } else if (Site.Caller == kSmm &&
             ((Site.Service == "LocateProtocol" && Contains(Call, "gEfiSmmBase2ProtocolGuid") &&
               Site.Nth == LastOf("LocateProtocol", "gEfiSmmBase2ProtocolGuid")) ||
              (Site.Service == "GetSmstLocation" && Site.Nth == LastOf("GetSmstLocation", nullptr)) ||
              Site.Service == "SxRegister")) {
    Expected[kSmm] = Status;
  } else if (Site.Caller == kSmm && Site.Service == "InSmm") {
    Expected[kSmm] = EFI_SUCCESS;
    NoSmiHandlers = true;
  }
  for (const auto &[Module, Want] : Expected) {
    const std::optional<EFI_STATUS> Got = StatusOf(Faulty, Module);
    if (!Got && Faulty.Halt) continue;  // the halt ended the boot before this module was done
    if (!Got) {
      Found.push_back(Module + " did not run to the end of its entry");
    } else if (*Got != Want) {
      Found.push_back(Module + " returned " + StatusName(*Got) + " where " + StatusName(Want) + " was due");
    }
  }

  // The board identification: each failed SMBus transaction leaves exactly its own PCDs alone.
  if (Site.Caller == kPei && Site.Service == "SmbusExecute") {
    auto Keeps = [&](uint32_t Token, bool Written) {
      const std::optional<uint64_t> Got = Faulty.Pcd(Token);
      auto Initial = S.Pcds.find(Token);
      const std::optional<uint64_t> Want =
          Written ? Recording.Pcd(Token)
                  : (Initial != S.Pcds.end() ? std::optional<uint64_t>(Initial->second.Value) : std::nullopt);
      if (Got != Want) {
        Found.push_back("PCD " + std::to_string(Token) + " is " + (Got ? Hex(*Got) : std::string("none")) + " after " +
                        Site.Call.substr(0, Site.Call.find(" ->")) + " failed");
      }
    };
    if (Contains(Call, "(0x71,") && Contains(Call, "data 0x10")) {
      Keeps(413, false), Keeps(414, false);  // no channel, no reads
    } else if (Contains(Call, "(0x3b,")) {
      Keeps(413, false), Keeps(414, true);   // the second read is still made
    } else if (Contains(Call, "(0x3e,")) {
      Keeps(414, false), Keeps(413, true);
    }
  }
  // The hooks PPI needs its descriptor; PCD 494 is written whatever else fails.
  auto HooksInstalled = [](const BootResult &Boot) {
    return std::any_of(Boot.Events.begin(), Boot.Events.end(), [](const TraceEvent &E) {
      return E.Kind == EventKind::Service && E.Who == kPei && E.What == "InstallPpi" &&
             Contains(E.Text, "gPlatformHooksPpiGuid");
    });
  };
  if (Site.Caller == kPei && Site.Service == "PeiAllocatePool" && HooksInstalled(Faulty)) {
    Found.push_back("PlatformPei installed its hooks PPI without a descriptor");
  }
  const bool Pcd494Path = Site.Caller == kPei && (Site.Service == "PcdSet" || Site.Service == "LocatePpi");
  if (!Pcd494Path && StatusOf(Faulty, kPei) && Faulty.Pcd(494) != Recording.Pcd(494)) {
    Found.push_back("PCD 494 is not what PlatformPei always writes");
  }

  // A failure only skips work.
  for (const SmiHandlerRecord &H : Faulty.SmiHandlers) {
    const bool Own = H.Caller == kSmm;
    const bool Known = std::any_of(Recording.SmiHandlers.begin(), Recording.SmiHandlers.end(), [&](const SmiHandlerRecord &R) {
      return R.Dispatcher == H.Dispatcher && R.Event == H.Event && R.Caller == H.Caller;
    });
    if (!Known || (NoSmiHandlers && Own)) Found.push_back(H.Caller + " registered a handler for " + H.Event);
  }
  // Of each entry the bytes the module writes are compared, but for Value: it comes from a PCD
  // read, which a failed PCD look-up skips.
  auto SameEntries = [](const ConfigureChannelCall &A, const ConfigureChannelCall &B) {
    if (A.EntryBytes.size() != B.EntryBytes.size()) return false;
    for (size_t I = 0; I < A.EntryBytes.size(); I++) {
      for (size_t Byte : {0, 1, 8}) {
        if (A.EntryBytes[I][Byte] != B.EntryBytes[I][Byte]) return false;
      }
    }
    return true;
  };
  if (!Among(Faulty.ChannelSetups, Recording.ChannelSetups, [&](const ConfigureChannelCall &A, const ConfigureChannelCall &B) {
        return A.ChannelMask == B.ChannelMask && A.Request == B.Request && A.SwitchAddress == B.SwitchAddress &&
               A.EntryCount == B.EntryCount && SameEntries(A, B);
      })) {
    Found.push_back("ConfigureChannel calls that the recording boot did not make");
  }
  const bool SameBoardIds = Faulty.Pcd(413) == Recording.Pcd(413) && Faulty.Pcd(414) == Recording.Pcd(414);
  if (SameBoardIds) {
    if (!Among(Faulty.ItemControls, Recording.ItemControls,
               [](const ItemControlCall &A, const ItemControlCall &B) { return A == B; })) {
      Found.push_back("ItemControl calls that the recording boot did not make");
    }
    if (!Among(Faulty.GetRecords, Recording.GetRecords, [](const GetRecordCall &A, const GetRecordCall &B) {
          return A.Kind == B.Kind && A.Index == B.Index && A.Tpl == B.Tpl;
        })) {
      Found.push_back("GetRecord calls that the recording boot did not make");
    }
    if (!Among(Faulty.RecordControls, Recording.RecordControls, [](const RecordControlCall &A, const RecordControlCall &B) {
          return A.Handle == B.Handle && A.Tpl == B.Tpl;
        })) {
      Found.push_back("RecordControl calls that the recording boot did not make");
    }
  }
  // The MAC lists, whenever the consumer reached the board services (their installation may
  // have been the failed call).
  if (Recording.NicMacs && Faulty.NicMacs && Faulty.NicMacs->Status == EFI_SUCCESS) {
    if (Faulty.NicMacs->Nic1 != Recording.NicMacs->Nic1 || Faulty.NicMacs->Nic2 != Recording.NicMacs->Nic2 ||
        Faulty.NicMacs->Status != Recording.NicMacs->Status) {
      Found.push_back("the NIC MAC lists differ: " + Faulty.NicMacs->Summary());
    }
  }
  std::set<std::pair<uint32_t, uint32_t>> Buffers;
  for (const HeapListState &L : Recording.HeapLists) {
    for (const HeapListState::Buffer &B : L.Buffers) Buffers.insert({B.Handle, B.Size});
  }
  for (const HeapListState &L : Faulty.HeapLists) {
    for (const HeapListState::Buffer &B : L.Buffers) {
      if (Buffers.count({B.Handle, B.Size}) == 0) {
        Found.push_back(L.Module + "'s heap list holds buffer " + Hex(B.Handle) + " that no recording list held");
      }
    }
    if (!L.Damage.empty()) Found.push_back(L.Module + "'s heap list is damaged: " + L.Damage);
  }
  // Which module creates the S3 block may change with a failure (the next one creates it when the
  // first could not), so the hand-off may even go further; but the table goes to SMM once at most.
  if (Faulty.S3.Messages.size() > 1) {
    Found.push_back("the S3 save table was sent " + std::to_string(Faulty.S3.Messages.size()) + " times");
  }
  for (const auto &[Token, Value] : Faulty.Pcds) {
    if (Token == kS3BlockToken || Token == kCommBufferToken) continue;  // addresses
    const std::optional<uint64_t> Was = Recording.Pcd(Token);
    auto Initial = S.Pcds.find(Token);
    const bool Start = Initial != S.Pcds.end() && Initial->second.Value == Value;
    if ((!Was || *Was != Value) && !Start) {
      Found.push_back("PCD " + std::to_string(Token) + " is " + Hex(Value) + ", neither the recording boot's " +
                      (Was ? Hex(*Was) : std::string("none")) + " nor its initial value");
    }
  }
  return Found;
}

}  // namespace emu
