// The SMM face of the firmware: what an SMM driver meets besides the boot services.
//
//  - SMRAM: the firmware's SMRAM pool (a region of its own in the low arena) and the ranges
//    reported for it (by default one range covering that pool);
//  - the SMM System Table (SMST), with SmmAllocatePool and SmmFreePool over the SMRAM pool,
//    protocol services over an SMM protocol database of its own, and its configuration table;
//  - SmmBase2 (InSmm, GetSmstLocation) and SmmAccess2 (GetCapabilities), installed in the
//    boot-services protocol database, where an SMM driver's constructors find them;
//  - the sleep-state (Sx) and power-button child dispatchers, installed in the SMM database;
//    each Register call is recorded with its handler and context;
//  - the two SMM status-code protocols and the SMM runtime table, present as the scenario says;
//  - SMIs raised from outside (S5 entry, the power button), which call the handlers registered
//    for them.
//
// Service calls pass the firmware's service gate under the names "InSmm", "GetSmstLocation",
// "GetCapabilities", "SmmLocateProtocol", "SmmInstallProtocolInterface",
// "SmmUninstallProtocolInterface", "SmmHandleProtocol", "SmmInstallConfigurationTable",
// "SmmAllocatePool", "SmmFreePool", "SxRegister", "SxUnRegister", "PowerButtonRegister" and
// "PowerButtonUnRegister", so the fault plan can fail any of them. One face at a time per process (its thunks find it
// statically); it lives inside one Firmware boot.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Firmware/Firmware.h"
#include "Firmware/ProtocolDatabase.h"
#include "Smm/SmiRecords.h"
#include "Uefi.h"

namespace emu {

class SmmFace {
 public:
  // Builds the SMST and the interfaces in F's arena and installs what the scenario's smm section
  // has. Throws std::logic_error when another face is alive.
  SmmFace(Firmware &F, SmmSpec Spec);
  ~SmmFace();
  SmmFace(const SmmFace &) = delete;
  SmmFace &operator=(const SmmFace &) = delete;

  const SmmSpec &Spec() const { return mSpec; }
  Firmware &GetFirmware() { return mFirmware; }
  EFI_SMM_SYSTEM_TABLE2 *Smst() const { return mSmst; }
  ProtocolDatabase &Protocols() { return *mProtocols; }
  Pool &SmramPool() { return mFirmware.SmramPool(); }
  // The ranges GetCapabilities reports.
  const std::vector<EFI_SMRAM_DESCRIPTOR> &SmramRanges() const { return mRanges; }
  // The interfaces the face built; each is installed only when the scenario has it.
  VOID *RuntimeTable() const { return mRuntimeTable; }
  VOID *StatusCode() const { return mStatusCode; }
  VOID *StatusCodeAlt() const { return mStatusCodeAlt; }
  EFI_SMM_SX_DISPATCH2_PROTOCOL *SxDispatch() const { return mSxDispatch; }
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *PowerButtonDispatch() const { return mPowerButtonDispatch; }

  // Adds or replaces (Table non-null) or removes (Table null) an entry of the SMST's
  // configuration table, as SmmInstallConfigurationTable does. EFI_NOT_FOUND when removing an
  // absent entry.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table);

  // Raises an SMI: every active registration for it (S5: Sx type S5, phase entry; power button:
  // phase entry) has its handler called on the firmware's low stack, in registration order.
  // Returns the calls made for this SMI; a post-code halt inside a handler propagates
  // (emu::MachineStopped).
  std::vector<SmiDispatch> RaiseSmi(SmiKind Smi);

  const std::vector<SmiRegistration> &Registrations() const { return mRegistrations; }
  const std::vector<SmiDispatch> &Dispatches() const { return mDispatches; }
  // One line per registration and per handler call, for boardsim:
  //   "registered PlatformSmm+0x1a30 for S5 entry (Sx dispatcher) -> EFI_SUCCESS"
  //   "SMI S5 entry: PlatformSmm+0x1a30 -> EFI_SUCCESS"
  std::string Report() const;

  // The services behind the thunks.
  EFI_STATUS InSmm(BOOLEAN *InSmram, const void *ReturnAddress);
  EFI_STATUS GetSmstLocation(EFI_SMM_SYSTEM_TABLE2 **Smst, const void *ReturnAddress);
  EFI_STATUS GetCapabilities(UINTN *SmramMapSize, EFI_SMRAM_DESCRIPTOR *SmramMap, const void *ReturnAddress);
  EFI_STATUS Register(SmiDispatcher Dispatcher, EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const VOID *Context,
                      EFI_HANDLE *DispatchHandle, const void *ReturnAddress);
  EFI_STATUS UnRegister(SmiDispatcher Dispatcher, EFI_HANDLE DispatchHandle, const void *ReturnAddress);

  // The face the thunks serve; nullptr when none is alive.
  static SmmFace *Current();

 private:
  void BuildSmst();
  void BuildDispatchers();
  void BuildInterfaces();
  void InstallInterfaces();
  // Installs Interface under Protocol in the SMM database, on a new handle.
  void InstallSmm(const EFI_GUID &Protocol, VOID *Interface);
  void UpdateSmstChecksum();

  Firmware &mFirmware;
  SmmSpec mSpec;
  std::unique_ptr<ProtocolDatabase> mProtocols;
  std::vector<EFI_SMRAM_DESCRIPTOR> mRanges;
  EFI_SMM_SYSTEM_TABLE2 *mSmst = nullptr;
  UINTN mConfigurationCapacity = 0;
  EFI_SMM_BASE2_PROTOCOL *mSmmBase2 = nullptr;
  EFI_SMM_ACCESS2_PROTOCOL *mSmmAccess2 = nullptr;
  EFI_SMM_SX_DISPATCH2_PROTOCOL *mSxDispatch = nullptr;
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *mPowerButtonDispatch = nullptr;
  VOID *mRuntimeTable = nullptr;
  VOID *mStatusCode = nullptr;
  VOID *mStatusCodeAlt = nullptr;
  std::vector<SmiRegistration> mRegistrations;
  std::vector<SmiDispatch> mDispatches;
};

}  // namespace emu
