// The SMM face: construction, SmmBase2, SmmAccess2, the SMST configuration table and the report.
#include "Smm/SmmFace.h"

#include <cstring>
#include <stdexcept>

#include "Firmware/ConfigurationTable.h"
#include "Firmware/ServiceThunk.h"
#include "Guids.h"

namespace emu {

namespace {

// The single face the thunks reach. The constructor sets it and the destructor clears it, so at
// most one face exists at a time.
SmmFace *gCurrentSmmFace = nullptr;

// Thunks carry no face pointer, so they resolve it here. A call with no face alive is a host error
// and throws instead of returning a status to the module.
SmmFace &Face() {
  if (gCurrentSmmFace == nullptr) {
    throw std::logic_error("an SMM service was called with no SMM face alive");
  }
  return *gCurrentSmmFace;
}

// Each thunk ignores This, because only one face exists, and passes EMU_CALLER so the service gate
// can attribute the call.
EFI_STATUS EFIAPI InSmmThunk(CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram) {
  (void)This;
  return Face().InSmm(InSmram, EMU_CALLER);
}

EFI_STATUS EFIAPI GetSmstLocationThunk(CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  (void)This;
  return Face().GetSmstLocation(Smst, EMU_CALLER);
}

EFI_STATUS EFIAPI GetCapabilitiesThunk(CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize,
                                       EFI_SMRAM_DESCRIPTOR *SmramMap) {
  (void)This;
  return Face().GetCapabilities(SmramMapSize, SmramMap, EMU_CALLER);
}

// Opening, closing and locking SMRAM have no meaning for the emulated SMRAM, which is always
// reachable; no module of this board asks for them.
template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedSmmAccess() {
  // Name is a compile-time string, so each slot gets its own instantiation and the trace names the
  // exact slot a module called.
  return Firmware::Current().Unsupported("SMM access service", Name.Name, EMU_CALLER);
}

// The interface of a status-code protocol: one ReportStatusCode member, which the board's modules
// only cache.
template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedStatusCode() {
  return Firmware::Current().Unsupported("SMM status code", Name.Name, EMU_CALLER);
}

}  // namespace

// Text for report lines. The "?" fallback covers a value outside the enumeration.
const char *SmmSmiName(SmiKind Smi) {
  switch (Smi) {
    case SmiKind::S5: return "S5 entry";
    case SmiKind::PowerButton: return "power button";
  }
  return "?";
}

std::string SmiRegistration::Describe() const {
  // Phase 0 is entry and 1 is exit; any other value is shown, not rejected. For example, Sx with
  // SxType 5 and Phase 0 gives "S5 entry".
  const char *PhaseText = Phase == 0 ? "entry" : Phase == 1 ? "exit" : "phase ?";
  if (Dispatcher == SmiDispatcher::Sx) {
    return "S" + std::to_string(SxType) + " " + PhaseText;
  }
  return std::string("power button ") + PhaseText;
}

SmmFace *SmmFace::Current() { return gCurrentSmmFace; }

// Order matters here: ranges, SMST and interfaces are built first, and the global is published
// before installation, so any thunk reached through an installed interface finds a complete face.
SmmFace::SmmFace(Firmware &F, SmmSpec Spec) : mFirmware(F), mSpec(std::move(Spec)) {
  if (gCurrentSmmFace != nullptr) {
    throw std::logic_error("another SMM face is still alive");
  }
  // The SMM protocols live in a database of their own in the same arena, kept apart from the
  // boot-services database.
  mProtocols = std::make_unique<ProtocolDatabase>(F.Arena(), nullptr);
  // Scenario ranges are copied in order. Without them, one cacheable range is reported whose
  // physical and CPU start both equal the SMRAM pool base and whose size is the pool's size.
  if (mSpec.SmramRanges) {
    for (const SmramRangeSpec &R : *mSpec.SmramRanges) {
      mRanges.push_back({R.PhysicalStart, R.CpuStart, R.PhysicalSize, R.RegionState});
    }
  } else {
    const uint64_t Base = SmramPool().Base();
    mRanges.push_back({Base, Base, SmramPool().Size(), EFI_CACHEABLE});
  }
  BuildSmst();
  BuildInterfaces();
  gCurrentSmmFace = this;
  InstallInterfaces();
}

// With the global cleared, a later thunk call throws in Face() instead of reaching a destroyed
// face.
SmmFace::~SmmFace() { gCurrentSmmFace = nullptr; }

void SmmFace::BuildInterfaces() {
  LowMemory &Arena = mFirmware.Arena();
  // Both protocol structures are carved from the firmware's arena with 16-byte alignment.
  mSmmBase2 = static_cast<EFI_SMM_BASE2_PROTOCOL *>(Arena.Carve(sizeof(EFI_SMM_BASE2_PROTOCOL), 16, "SmmBase2"));
  mSmmBase2->InSmm = InSmmThunk;
  mSmmBase2->GetSmstLocation = GetSmstLocationThunk;

  mSmmAccess2 = static_cast<EFI_SMM_ACCESS2_PROTOCOL *>(Arena.Carve(sizeof(EFI_SMM_ACCESS2_PROTOCOL), 16, "SmmAccess2"));
  FillSlot(mSmmAccess2->Open, UnsupportedSmmAccess<"SmmAccessOpen">);
  FillSlot(mSmmAccess2->Close, UnsupportedSmmAccess<"SmmAccessClose">);
  FillSlot(mSmmAccess2->Lock, UnsupportedSmmAccess<"SmmAccessLock">);
  mSmmAccess2->GetCapabilities = GetCapabilitiesThunk;
  // Both states stay FALSE, because Open, Close and Lock are stubs that never change them.
  mSmmAccess2->LockState = FALSE;
  mSmmAccess2->OpenState = FALSE;

  // This fills mSxDispatch and mPowerButtonDispatch, which InstallInterfaces needs.
  BuildDispatchers();

  // Each status-code interface is a one-pointer block holding its ReportStatusCode stub. The
  // interface pointer is the block's address, not the function's.
  auto StatusCodeInterface = [&](const char *Purpose, auto Stub) {
    auto *Slot = static_cast<VOID **>(Arena.Carve(sizeof(VOID *), 16, Purpose));
    *Slot = reinterpret_cast<VOID *>(Stub);
    return static_cast<VOID *>(Slot);
  };
  mStatusCode = StatusCodeInterface("SMM status code", UnsupportedStatusCode<"ReportStatusCode">);
  mStatusCodeAlt = StatusCodeInterface("second SMM status code", UnsupportedStatusCode<"ReportStatusCode (second)">);

  // The runtime services an SMM driver uses: the firmware's, in a table of their own.
  mRuntimeTable = Arena.Carve(sizeof(EFI_RUNTIME_SERVICES), 16, "SMM runtime table");
  // A byte copy of the firmware's runtime table at this moment; later changes to the firmware's
  // table are not seen through it.
  std::memcpy(mRuntimeTable, mFirmware.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES));
}

void SmmFace::InstallSmm(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  // Handle starts null, so every install creates a new handle.
  mProtocols->Install(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface, "smm");
}

void SmmFace::InstallInterfaces() {
  // SmmBase2 and SmmAccess2 are found through the boot services, the rest inside SMM.
  mFirmware.Run([&] {
    if (mSpec.SmmBase2) {
      EFI_HANDLE Handle = nullptr;
      mFirmware.Protocols().Install(&Handle, &gEfiSmmBase2ProtocolGuid, EFI_NATIVE_INTERFACE, mSmmBase2, "smm");
    }
    if (mSpec.SmmAccess2) {
      EFI_HANDLE Handle = nullptr;
      mFirmware.Protocols().Install(&Handle, &gEfiSmmAccess2ProtocolGuid, EFI_NATIVE_INTERFACE, mSmmAccess2, "smm");
    }
  });
  if (mSpec.SxDispatch) InstallSmm(gEfiSmmSxDispatch2ProtocolGuid, mSxDispatch);
  if (mSpec.PowerButtonDispatch) InstallSmm(gEfiSmmPowerButtonDispatch2ProtocolGuid, mPowerButtonDispatch);
  if (mSpec.StatusCode) InstallSmm(gEfiSmmStatusCodeProtocolGuid, mStatusCode);
  if (mSpec.SecondStatusCode) InstallSmm(gSmmStatusCodeAltProtocolGuid, mStatusCodeAlt);
  // This goes through the SMST's configuration table, which also refreshes the SMST checksum.
  if (mSpec.RuntimeTable) InstallConfigurationTable(gSmmRuntimeTableGuid, mRuntimeTable);
}

EFI_STATUS SmmFace::InSmm(BOOLEAN *InSmram, const void *ReturnAddress) {
  // Each service passes the gate first. A fault planned for its name returns that status before
  // any argument is checked or output written.
  ServiceCall Call = mFirmware.Services().Enter("InSmm", ReturnAddress);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), "");
  }
  if (InSmram == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, "NULL");
  }
  *InSmram = mSpec.InSmm ? TRUE : FALSE;
  return Call.Finish(EFI_SUCCESS, "", mSpec.InSmm ? "TRUE" : "FALSE");
}

EFI_STATUS SmmFace::GetSmstLocation(EFI_SMM_SYSTEM_TABLE2 **Smst, const void *ReturnAddress) {
  ServiceCall Call = mFirmware.Services().Enter("GetSmstLocation", ReturnAddress);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), "");
  }
  if (Smst == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, "NULL");
  }
  *Smst = mSmst;
  return Call.Finish(EFI_SUCCESS, "", PointerText(mSmst));
}

EFI_STATUS SmmFace::GetCapabilities(UINTN *SmramMapSize, EFI_SMRAM_DESCRIPTOR *SmramMap, const void *ReturnAddress) {
  ServiceCall Call = mFirmware.Services().Enter("GetCapabilities", ReturnAddress);
  // Args is built before the fault check so that a faulted call still logs the size it was given.
  // It dereferences SmramMapSize only when that is non-null.
  const std::string Args =
      (SmramMapSize != nullptr ? "size " + std::to_string(*SmramMapSize) : std::string("NULL size")) + ", " +
      PointerText(SmramMap);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  if (SmramMapSize == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  // For example, two 32-byte descriptors need 64 bytes. An input of 32 gets EFI_BUFFER_TOO_SMALL
  // with 64 written back; 64 with a null map gets EFI_INVALID_PARAMETER; 96 with a map gets 64
  // bytes copied and the size set to 64.
  const UINTN Needed = mRanges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (*SmramMapSize < Needed) {
    *SmramMapSize = Needed;
    return Call.Finish(EFI_BUFFER_TOO_SMALL, Args, "size " + std::to_string(Needed));
  }
  // With zero ranges, a null map is accepted and success reports size 0.
  if (Needed != 0 && SmramMap == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  if (Needed != 0) {
    // Only Needed bytes are written, so the caller's buffer past the last range is left untouched.
    std::memcpy(SmramMap, mRanges.data(), Needed);
  }
  *SmramMapSize = Needed;
  return Call.Finish(EFI_SUCCESS, Args, std::to_string(mRanges.size()) + (mRanges.size() == 1 ? " range" : " ranges"));
}

void SmmFace::UpdateSmstChecksum() {
  // The CRC field must be zero while the CRC is computed. It covers HeaderSize bytes, which
  // BuildSmst sets to the whole table, so every slot change needs a new checksum.
  mSmst->Hdr.CRC32 = 0;
  mSmst->Hdr.CRC32 = Crc32(mSmst, mSmst->Hdr.HeaderSize);
}

EFI_STATUS SmmFace::InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  // The SMST's entry pointer, entry count and mConfigurationCapacity are passed together so the
  // array can be grown in the arena. The checksum is redone only on success, because a failure
  // leaves the table as it was.
  EFI_STATUS Status =
      UpdateConfigurationTable({mSmst->SmmConfigurationTable, mSmst->NumberOfTableEntries, mConfigurationCapacity},
                               mFirmware.Arena(), 4, "SMM configuration table", Guid, Table);
  if (!EFI_ERROR(Status)) {
    UpdateSmstChecksum();
  }
  return Status;
}

std::string SmmFace::Report() const {
  std::string Out;
  // Registration lines come first, in registration order, then one line per dispatch.
  // "unregistered" is added only to successful registrations that are no longer active.
  for (const SmiRegistration &R : mRegistrations) {
    Out += R.Caller + " registered " + R.Handler + " for " + R.Describe() + " (" +
           (R.Dispatcher == SmiDispatcher::Sx ? "Sx" : "power-button") + " dispatcher) -> " + StatusName(R.Status) +
           (R.Status == EFI_SUCCESS && !R.Active ? ", unregistered" : "") + "\n";
  }
  for (const SmiDispatch &D : mDispatches) {
    // D.Registration indexes mRegistrations. A dispatch whose handler was not called is shown as
    // refused instead of with a status.
    const SmiRegistration &R = mRegistrations[D.Registration];
    Out += std::string("SMI ") + SmmSmiName(D.Smi) + ": " + R.Handler + " -> " +
           (D.Called ? StatusName(D.Status) : std::string("refused, its image is unloaded")) + "\n";
  }
  return Out;
}

}  // namespace emu
