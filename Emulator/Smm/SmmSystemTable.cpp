// The SMM System Table: pool services over the SMRAM pool, protocol services over the SMM
// protocol database, the configuration table, and a named stub in every other slot.
#include <cstring>
#include <stdexcept>

#include "Firmware/ServiceThunk.h"
#include "Smm/SmmFace.h"

namespace emu {

namespace {

// The thunks carry no context, so the firmware and face are resolved through their current
// instances on every call.
Firmware &Fw() { return Firmware::Current(); }

SmmFace &Face() {
  SmmFace *F = SmmFace::Current();
  if (F == nullptr) {
    throw std::logic_error("an SMM service was called with no SMM face alive");
  }
  return *F;
}

// Each unsupported slot gets its own named stub, so the trace reports which SMST service a module
// reached.
template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedSmmService() {
  return Fw().Unsupported("SMM service", Name.Name, EMU_CALLER);
}

EFI_STATUS EFIAPI SmmAllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmAllocatePool", EMU_CALLER);
  // Args is built before the fault check so that faulted calls log the same arguments.
  const std::string Args = MemoryTypeName(PoolType) + ", " + std::to_string(Size);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // A null Buffer or an invalid pool type is rejected before any allocation. Nothing is written to
  // Buffer on any failure path.
  if (Buffer == nullptr || !PoolTypeValid(PoolType)) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  // Blocks always come from the SMRAM pool, tagged with the caller. For example, a 24-byte
  // EfiRuntimeServicesData request yields a block inside the SMRAM pool.
  VOID *Block = F.SmramPool().Allocate(Size, PoolType, Call.Caller());
  if (Block == nullptr) {
    return Call.Finish(EFI_OUT_OF_RESOURCES, Args);
  }
  *Buffer = Block;
  return Call.Finish(EFI_SUCCESS, Args, PointerText(Block));
}

EFI_STATUS EFIAPI SmmFreePoolThunk(VOID *Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmFreePool", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(Buffer));
  }
  // SMM pool holds SMRAM only: memory of any other pool is refused, never freed here.
  if (!F.SmramPool().Contains(Buffer)) {
    // Besides the status, the refusal is traced as an Error event with the buffer's address, so a
    // report shows the wrong free even if the module ignores the return value.
    F.GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(Buffer), .Who = Call.Caller(),
                      .What = "SmmFreePool",
                      .Text = "SmmFreePool of " + PointerText(Buffer) + ", which is not SMRAM: refused"});
    return Call.Finish(EFI_INVALID_PARAMETER, PointerText(Buffer));
  }
  // Whatever the SMRAM pool's Free returns becomes the service status.
  return Call.Finish(F.SmramPool().Free(Buffer, Call.Caller()), PointerText(Buffer));
}

EFI_STATUS EFIAPI SmmInstallConfigurationTableThunk(CONST EFI_SMM_SYSTEM_TABLE2 *SystemTable, CONST EFI_GUID *Guid,
                                                    VOID *Table, UINTN TableSize) {
  (void)SystemTable;
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmInstallConfigurationTable", EMU_CALLER);
  const std::string Args = GuidName(Guid) + ", " + PointerText(Table) + ", " + std::to_string(TableSize);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // Only Guid is checked here. A null Table means removal, which InstallConfigurationTable
  // handles, and TableSize is only logged.
  if (Guid == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  return Call.Finish(Face().InstallConfigurationTable(*Guid, Table), Args);
}

EFI_STATUS EFIAPI SmmInstallProtocolInterfaceThunk(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                                   EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmInstallProtocolInterface", EMU_CALLER);
  // Handle is dereferenced for logging only when non-null. The result text reads *Handle only
  // after a successful install.
  const std::string Args = (Handle != nullptr ? PointerText(*Handle) : std::string("NULL pointer")) + ", " +
                           GuidName(Protocol) + ", " + PointerText(Interface);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // This thunk checks no argument itself; the SMM database's Install decides how null or duplicate
  // arguments are handled.
  const EFI_STATUS Status = Face().Protocols().Install(Handle, Protocol, InterfaceType, Interface, Call.Caller());
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : "handle " + PointerText(*Handle));
}

EFI_STATUS EFIAPI SmmUninstallProtocolInterfaceThunk(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmUninstallProtocolInterface", EMU_CALLER);
  const std::string Args = PointerText(Handle) + ", " + GuidName(Protocol) + ", " + PointerText(Interface);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  return Call.Finish(Face().Protocols().Uninstall(Handle, Protocol, Interface), Args);
}

EFI_STATUS EFIAPI SmmHandleProtocolThunk(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmHandleProtocol", EMU_CALLER);
  const std::string Args = PointerText(Handle) + ", " + GuidName(Protocol);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // *Interface is read for the log only when the lookup succeeded.
  const EFI_STATUS Status = Face().Protocols().HandleProtocol(Handle, Protocol, Interface);
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Interface));
}

EFI_STATUS EFIAPI SmmLocateProtocolThunk(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.Services().Enter("SmmLocateProtocol", EMU_CALLER);
  const std::string Args = GuidName(Protocol) + (Registration != nullptr ? ", key " + PointerText(Registration) : "");
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // The registration key is logged only when given; the found interface is logged only on success.
  const EFI_STATUS Status = Face().Protocols().LocateProtocol(Protocol, Registration, Interface);
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Interface));
}

// This literal is copied into the arena by BuildSmst. The copy includes the terminating zero,
// because sizeof counts it.
const CHAR16 SmmVendorName[] = u"Emulated board firmware (SMM)";

}  // namespace

void SmmFace::BuildSmst() {
  LowMemory &Arena = mFirmware.Arena();
  // The SMST and its vendor string both live in the firmware's arena, not in the SMRAM pool.
  auto *Smst = static_cast<EFI_SMM_SYSTEM_TABLE2 *>(Arena.Carve(sizeof(EFI_SMM_SYSTEM_TABLE2), 16, "SMST"));
  auto *Vendor = static_cast<CHAR16 *>(Arena.Carve(sizeof(SmmVendorName), 8, "SMM firmware vendor"));
  std::memcpy(Vendor, SmmVendorName, sizeof(SmmVendorName));
  Smst->Hdr.Signature = SMM_SMST_SIGNATURE;
  // The major version sits in the high 16 bits and the minor version times ten in the low bits: (1
  // << 16) | 70 = 0x00010046.
  Smst->Hdr.Revision = (1u << 16) | 70;  // PI 1.7
  // HeaderSize is the whole table, so the checksum covers every service slot and field below.
  Smst->Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE2);
  Smst->SmmFirmwareVendor = Vendor;
  Smst->SmmFirmwareRevision = 0x00010000;
  Smst->SmmInstallConfigurationTable = SmmInstallConfigurationTableThunk;
  FillSlot(Smst->SmmIo.Mem.Read, UnsupportedSmmService<"SmmIo.Mem.Read">);
  FillSlot(Smst->SmmIo.Mem.Write, UnsupportedSmmService<"SmmIo.Mem.Write">);
  FillSlot(Smst->SmmIo.Io.Read, UnsupportedSmmService<"SmmIo.Io.Read">);
  FillSlot(Smst->SmmIo.Io.Write, UnsupportedSmmService<"SmmIo.Io.Write">);
  Smst->SmmAllocatePool = SmmAllocatePoolThunk;
  Smst->SmmFreePool = SmmFreePoolThunk;
  FillSlot(Smst->SmmAllocatePages, UnsupportedSmmService<"SmmAllocatePages">);
  FillSlot(Smst->SmmFreePages, UnsupportedSmmService<"SmmFreePages">);
  FillSlot(Smst->SmmStartupThisAp, UnsupportedSmmService<"SmmStartupThisAp">);
  // One processor, whose save state is a zeroed block of its own.
  constexpr UINTN SaveStateSize = 0x400;
  // Both arrays have one element indexed by CPU number, matching NumberOfCpus 1 and
  // CurrentlyExecutingCpu 0.
  auto *SaveStateSizes = static_cast<UINTN *>(Arena.Carve(sizeof(UINTN), 8, "SMM save state sizes"));
  auto *SaveStates = static_cast<VOID **>(Arena.Carve(sizeof(VOID *), 8, "SMM save state pointers"));
  SaveStateSizes[0] = SaveStateSize;
  SaveStates[0] = Arena.Carve(SaveStateSize, 16, "SMM save state");
  Smst->CurrentlyExecutingCpu = 0;
  Smst->NumberOfCpus = 1;
  Smst->CpuSaveStateSize = SaveStateSizes;
  Smst->CpuSaveState = SaveStates;
  // The configuration table starts empty. InstallConfigurationTable grows it, and
  // mConfigurationCapacity tracks its room.
  Smst->NumberOfTableEntries = 0;
  Smst->SmmConfigurationTable = nullptr;
  Smst->SmmInstallProtocolInterface = SmmInstallProtocolInterfaceThunk;
  Smst->SmmUninstallProtocolInterface = SmmUninstallProtocolInterfaceThunk;
  Smst->SmmHandleProtocol = SmmHandleProtocolThunk;
  FillSlot(Smst->SmmRegisterProtocolNotify, UnsupportedSmmService<"SmmRegisterProtocolNotify">);
  FillSlot(Smst->SmmLocateHandle, UnsupportedSmmService<"SmmLocateHandle">);
  Smst->SmmLocateProtocol = SmmLocateProtocolThunk;
  FillSlot(Smst->SmiManage, UnsupportedSmmService<"SmiManage">);
  FillSlot(Smst->SmiHandlerRegister, UnsupportedSmmService<"SmiHandlerRegister">);
  FillSlot(Smst->SmiHandlerUnRegister, UnsupportedSmmService<"SmiHandlerUnRegister">);
  // mSmst must be set before UpdateSmstChecksum, which works through it. The checksum is taken
  // last so it matches the fully filled table.
  mSmst = Smst;
  UpdateSmstChecksum();
}

}  // namespace emu
