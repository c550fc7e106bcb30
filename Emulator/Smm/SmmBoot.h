// A boot of the 64-bit modules around the SMM driver, as a scenario describes it: the board's DXE
// boot (devices, stores, PCD protocol, the DXE stand-ins), the scenario's processor, the post-code
// ports, the HOB list, the S3 hand-off's outside world, and the SMM face. The scenario's 64-bit
// modules start in their order: PlatformDxe through the DXE phase, PlatformSmm as the SMM
// dispatcher starts a driver (its entry is called once; a driver whose entry fails is unloaded).
// Then come the ReadyToBoot signals and the SMIs the scenario raises.
//
// A post-code halt ends the boot: the halt is recorded and later steps do nothing. With the
// scenario's halt-bypass answer set, halts return and the boot goes on.
//
// The header stays clear of the firmware's own headers, so that a test can include it beside the
// scenario's; what a test needs of the firmware and the SMM face it reaches through the boot.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Firmware/Faults.h"
#include "Firmware/Images.h"
#include "Firmware/Pool.h"
#include "Machine/Trace.h"
#include "Smm/SmiRecords.h"
#include "Scenario/Scenario.h"

namespace emu {

class DxeBoot;
class DxePhase;
class Firmware;
class Machine;
class PostCodePorts;
class S3Outside;
class SmmFace;
struct Scenario;

// The name of PlatformSmm's image entry point.
inline constexpr const char *PlatformSmmEntrySymbol = "PlatformSmmEntryPoint";

// Where the module images are; a module without a path is not started.
struct SmmBootImages {
  std::string PlatformDxe;
  std::string PlatformSmm;
};

class SmmBoot {
 public:
  // Prepares the boot; no module runs yet. Throws std::invalid_argument for a bad device and
  // HobListError for a HOB that cannot be laid out.
  SmmBoot(const Scenario &S, SmmBootImages Images);
  ~SmmBoot();
  SmmBoot(const SmmBoot &) = delete;
  SmmBoot &operator=(const SmmBoot &) = delete;

  // The outside world's first steps, the scenario's 64-bit modules in order, then the steps
  // that follow them (the S3 table, ready-to-lock).
  void Start();
  // The scenario's ReadyToBoot signals.
  void ReadyToBoot();
  // The scenario's SMIs, in order.
  void RaiseSmis();
  void Run() {
    Start();
    ReadyToBoot();
    RaiseSmis();
  }

  // One module, by name ("PlatformDxe" or "PlatformSmm"): loads it and calls its entry. Returns
  // its status (EFI_NOT_STARTED when it has no image path or the boot has halted).
  EFI_STATUS StartModule(const std::string &Name);
  // One SMI; nothing when the boot has halted.
  std::vector<SmiDispatch> RaiseSmi(SmiKind Smi);

  Machine &GetMachine();
  Firmware &GetFirmware();
  DxePhase &Dxe();
  S3Outside &Outside() { return *mOutside; }
  SmmFace &Smm() { return *mSmm; }
  const Trace &GetTrace();

  // The firmware and SMM pieces a test or a report looks at.
  void AddFault(FaultRule Rule);
  Pool &BootPool();
  Pool &SmramPool();
  uint64_t Pcd(uint64_t Token);
  EFI_RUNTIME_SERVICES *RuntimeServices();
  EFI_SMM_SYSTEM_TABLE2 *Smst();
  // Runs Body on the firmware's low stack, as the firmware calls module code.
  void RunOnLowStack(const std::function<void()> &Body);
  const std::vector<SmiRegistration> &Registrations() const;
  const std::vector<SmiDispatch> &Dispatches() const;
  // The SMRAM ranges the face reports, and its report of registrations and handler calls.
  const std::vector<EFI_SMRAM_DESCRIPTOR> &SmramRanges() const;
  std::string SmmReport() const;

  // The modules started, in order, with their entry statuses.
  const std::vector<std::pair<std::string, EFI_STATUS>> &Statuses() const { return mStatuses; }
  // The status of a module's last start; EFI_NOT_STARTED when it did not start.
  EFI_STATUS StatusOf(const std::string &Name) const;
  // The last load of a module (also once unloaded), or nullptr.
  HostImage *Image(const std::string &Name) const;
  // A global of a module's last load; nullptr when it is unloaded or has no such symbol.
  template <typename T>
  T *Global(const std::string &Module, const std::string &Symbol) const {
    HostImage *I = Image(Module);
    return I != nullptr ? static_cast<T *>(I->Symbol(Symbol)) : nullptr;
  }
  // The post code of the halt that ended the boot.
  const std::optional<uint32_t> &Halt() const { return mHalt; }

 private:
  template <typename Step>
  void Guarded(Step &&S);

  std::unique_ptr<DxeBoot> mBoot;
  std::unique_ptr<PostCodePorts> mPostCodes;
  std::unique_ptr<S3Outside> mOutside;
  std::unique_ptr<SmmFace> mSmm;
  SmmBootImages mImages;
  SequenceSpec mSequence;
  std::vector<std::pair<std::string, HostImage *>> mLoaded;
  std::vector<std::pair<std::string, EFI_STATUS>> mStatuses;
  std::optional<uint32_t> mHalt;
};

}  // namespace emu
