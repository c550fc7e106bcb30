/*
 * Provides the PEI services table and PPI database for one boot. The constructor carves the table,
 * a pointer to it and an IDT area in the arena, stores the low 32 bits of that pointer's address
 * in the four bytes in front of the IDT base, points the CPU's IDT base there and makes itself the
 * only current face; the destructor undoes the last two. Each thunk in the table reaches the face
 * through Current(), opens a traced ServiceCall on the firmware's gate, honours an injected fault,
 * then calls the member that does the work. InstallPpi and NotifyPpi check a whole descriptor list
 * before appending anything, and their notifications run only after the call's trace line.
 */
#include "Pei/PeiServices.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

// Set by the constructor and cleared by the destructor; Current() throws while it is null, and a
// second constructor throws while it is set.
PeiServices *gCurrentPei = nullptr;

// Room for the 256 eight-byte gates of an IA-32 IDT; nothing here takes interrupts, so the
// gates stay empty. The services pointer sits in the four bytes in front of it.
constexpr uint64_t IdtSize = 256 * 8;
constexpr uint32_t FileHandleSignature = 0x46464650;  // "PFFF"

PeiServices &Pei() { return PeiServices::Current(); }
ServiceGate &Gate() { return Pei().GetFirmware().Services(); }

std::string FlagsText(UINTN Flags) { return Hex(Flags); }

//
// PPI services.
//

// Finishes an install or notify call, then runs the notifications it made due (only on success),
// after the call's trace line so that the callbacks' own calls follow it.
template <typename REGISTER>
EFI_STATUS FinishThenNotify(ServiceCall &Call, REGISTER Register) {
  // Register fills Args and Callbacks and returns the status; Finish traces the call first, and
  // the callbacks run only on EFI_SUCCESS, so a refused list notifies nothing.
  std::string Args;
  PeiServices::Deferred Callbacks;
  const EFI_STATUS Status = Call.Finish(Register(Args, Callbacks), Args);
  if (Status == EFI_SUCCESS) {
    Pei().RunCallbacks(Callbacks);
  }
  return Status;
}

EFI_STATUS EFIAPI InstallPpiThunk(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  ServiceCall Call = Gate().Enter("InstallPpi", EMU_CALLER);
  // The fault is checked before the list is read, so an injected status leaves the database
  // unchanged and the trace shows only the list's pointer.
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(PpiList));
  }
  return FinishThenNotify(Call, [&](std::string &Args, PeiServices::Deferred &Callbacks) {
    return Pei().InstallPpi(PpiList, Call.Caller(), Args, Callbacks);
  });
}

EFI_STATUS EFIAPI NotifyPpiThunk(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  ServiceCall Call = Gate().Enter("NotifyPpi", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(NotifyList));
  }
  return FinishThenNotify(Call, [&](std::string &Args, PeiServices::Deferred &Callbacks) {
    return Pei().NotifyPpi(NotifyList, Call.Caller(), Args, Callbacks);
  });
}

EFI_STATUS EFIAPI LocatePpiThunk(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                 EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  ServiceCall Call = Gate().Enter("LocatePpi", EMU_CALLER);
  const std::string Args = GuidName(Guid) + ", " + std::to_string(Instance);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = Pei().LocatePpi(Guid, Instance, PpiDescriptor, Ppi);
  // The found interface is added to the trace only on success, since *Ppi is not written
  // otherwise.
  return Call.Finish(Status, Args, Status == EFI_SUCCESS ? PointerText(*Ppi) : "");
}

//
// Boot mode and memory.
//
EFI_STATUS EFIAPI GetBootModeThunk(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
  ServiceCall Call = Gate().Enter("GetBootMode", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), "");
  }
  // Checked after the fault, so an injected status wins over a null argument.
  if (BootMode == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, "NULL");
  }
  *BootMode = Pei().BootMode();
  return Call.Finish(EFI_SUCCESS, "", Hex(*BootMode));
}

EFI_STATUS EFIAPI SetBootModeThunk(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  ServiceCall Call = Gate().Enter("SetBootMode", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Hex(BootMode));
  }
  Pei().SetBootMode(BootMode);
  return Call.Finish(EFI_SUCCESS, Hex(BootMode));
}

// Refusals come in order (fault, null Buffer, Size above MaxPoolSize, pool failure), and each
// returns before *Buffer is written.
EFI_STATUS EFIAPI AllocatePoolThunk(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  ServiceCall Call = Gate().Enter("PeiAllocatePool", EMU_CALLER);
  const std::string Args = std::to_string(Size);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  if (Buffer == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  if (Size > PeiServices::MaxPoolSize) {
    return Call.Finish(EFI_OUT_OF_RESOURCES, Args);
  }
  VOID *Block = Pei().GetFirmware().BootPool().Allocate(Size, EfiBootServicesData, Call.Caller());
  if (Block == nullptr) {
    return Call.Finish(EFI_OUT_OF_RESOURCES, Args);
  }
  *Buffer = Block;
  return Call.Finish(EFI_SUCCESS, Args, PointerText(Block));
}

VOID EFIAPI CopyMemThunk(VOID *Destination, VOID *Source, UINTN Length) {
  // CopyMem and SetMem return no status; like the PCD getters they never consult Call.Fault().
  ServiceCall Call = Gate().Enter("PeiCopyMem", EMU_CALLER, false);
  Pei().GetFirmware().CopyMemory(Destination, Source, Length);
  Call.FinishVoid(PointerText(Destination) + ", " + PointerText(Source) + ", " + std::to_string(Length));
}

VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) {
  ServiceCall Call = Gate().Enter("PeiSetMem", EMU_CALLER, false);
  Pei().GetFirmware().FillMemory(Buffer, Size, Value);
  Call.FinishVoid(PointerText(Buffer) + ", " + std::to_string(Size) + ", " + Hex(Value));
}

template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedPeiService() {
  return Firmware::Current().Unsupported("PEI service", Name.Name, EMU_CALLER);
}

}  // namespace

PeiServices &PeiServices::Current() {
  if (gCurrentPei == nullptr) {
    throw std::logic_error("a PEI service was called with no PEI face in place");
  }
  return *gCurrentPei;
}

// The pointer is carved separately from the table so that mPointer can be handed to PEIMs as the
// EFI_PEI_SERVICES ** they expect.
PeiServices::PeiServices(Firmware &F) : mFirmware(F) {
  if (gCurrentPei != nullptr) {
    throw std::logic_error("another PEI face is still alive in this process");
  }
  LowMemory &Arena = F.Arena();
  mTable = static_cast<EFI_PEI_SERVICES *>(Arena.Carve(sizeof(EFI_PEI_SERVICES), 16, "PEI services table"));
  mPointer = static_cast<EFI_PEI_SERVICES **>(Arena.Carve(sizeof(EFI_PEI_SERVICES *), 16, "PEI services pointer"));
  *mPointer = mTable;
  // The block is 16 + IdtSize bytes and the IDT base sits 16 bytes into it, so the four slot bytes
  // at base - 4 lie inside the block.
  auto *Idt = static_cast<uint8_t *>(Arena.Carve(16 + IdtSize, 16, "IDT and PEI services slot"));
  mIdtBase = reinterpret_cast<uint64_t>(Idt) + 16;
  const auto Slot = static_cast<uint32_t>(reinterpret_cast<uint64_t>(mPointer));
  std::memcpy(reinterpret_cast<void *>(mIdtBase - sizeof(uint32_t)), &Slot, sizeof(Slot));
  // Saved so the destructor can restore the CPU's IDT base.
  mPreviousIdtBase = F.GetMachine().Cpu().IdtBase;
  F.GetMachine().Cpu().IdtBase = mIdtBase;
  BuildTable();
  // Set only after the table is built, so a throw before this point leaves no current face.
  gCurrentPei = this;
}

PeiServices::~PeiServices() {
  gCurrentPei = nullptr;
  mFirmware.GetMachine().Cpu().IdtBase = mPreviousIdtBase;
}

void PeiServices::BuildTable() {
  EFI_PEI_SERVICES &T = *mTable;
  T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  // Major revision 1 in the upper 16 bits and minor 70 in the lower, giving 0x10046.
  T.Hdr.Revision = (1U << 16) | 70U;
  T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  T.InstallPpi = InstallPpiThunk;
  FillSlot(T.ReInstallPpi, UnsupportedPeiService<"ReInstallPpi">);
  T.LocatePpi = LocatePpiThunk;
  T.NotifyPpi = NotifyPpiThunk;
  T.GetBootMode = GetBootModeThunk;
  T.SetBootMode = SetBootModeThunk;
  FillSlot(T.GetHobList, UnsupportedPeiService<"GetHobList">);
  FillSlot(T.CreateHob, UnsupportedPeiService<"CreateHob">);
  FillSlot(T.FfsFindNextVolume, UnsupportedPeiService<"FfsFindNextVolume">);
  FillSlot(T.FfsFindNextFile, UnsupportedPeiService<"FfsFindNextFile">);
  FillSlot(T.FfsFindSectionData, UnsupportedPeiService<"FfsFindSectionData">);
  FillSlot(T.InstallPeiMemory, UnsupportedPeiService<"InstallPeiMemory">);
  FillSlot(T.AllocatePages, UnsupportedPeiService<"PeiAllocatePages">);
  T.AllocatePool = AllocatePoolThunk;
  T.CopyMem = CopyMemThunk;
  T.SetMem = SetMemThunk;
  FillSlot(T.ReportStatusCode, UnsupportedPeiService<"ReportStatusCode">);
  FillSlot(T.ResetSystem, UnsupportedPeiService<"PeiResetSystem">);
  // CpuIo and PciCfg get no stub, so a PEIM reading them gets a null pointer.
  T.CpuIo = nullptr;
  T.PciCfg = nullptr;
  FillSlot(T.FfsFindFileByName, UnsupportedPeiService<"FfsFindFileByName">);
  FillSlot(T.FfsGetFileInfo, UnsupportedPeiService<"FfsGetFileInfo">);
  FillSlot(T.FfsGetVolumeInfo, UnsupportedPeiService<"FfsGetVolumeInfo">);
  FillSlot(T.RegisterForShadow, UnsupportedPeiService<"RegisterForShadow">);
  FillSlot(T.FindSectionData3, UnsupportedPeiService<"FindSectionData3">);
  FillSlot(T.FfsGetFileInfo2, UnsupportedPeiService<"FfsGetFileInfo2">);
  FillSlot(T.ResetSystem2, UnsupportedPeiService<"ResetSystem2">);
  FillSlot(T.FreePages, UnsupportedPeiService<"PeiFreePages">);
  // Computed after every slot is filled, so the checksum covers the finished table.
  T.Hdr.CRC32 = Crc32(mTable, sizeof(EFI_PEI_SERVICES));
}

// Walks descriptors until one has EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST and returns that
// descriptor's index: a two-entry list ending in the second returns 1. A null list sets Arguments
// to "NULL" and returns nothing without an Error event. A descriptor for which Flaw returns text,
// or a list longer than MaxListLength, adds an Error event and returns nothing. Arguments collects
// each GUID's name up to the descriptor that stopped the walk.
template <typename DESCRIPTOR, typename FLAW>
std::optional<size_t> PeiServices::CheckList(const DESCRIPTOR *List, const char *Service, const std::string &Kind,
                                             const std::string &Caller, std::string &Arguments, FLAW Flaw) {
  if (List == nullptr) {
    Arguments = "NULL";
    return std::nullopt;
  }
  auto Refuse = [&](const std::string &Text) {
    mFirmware.GetTrace().Add({.Kind = EventKind::Error, .Who = Caller, .What = Service, .Text = Text});
    return std::nullopt;
  };
  for (size_t Count = 0;; Count++) {
    // Tested before List[Count] is read, so at most MaxListLength descriptors are read.
    if (Count == MaxListLength) {
      return Refuse(Kind + " list without a terminator in its first " + std::to_string(MaxListLength) + " descriptors");
    }
    const DESCRIPTOR &D = List[Count];
    if (!Arguments.empty()) {
      Arguments += ", ";
    }
    Arguments += GuidName(D.Guid);
    const std::string What = Flaw(D);
    if (!What.empty()) {
      return Refuse(Kind + " descriptor " + std::to_string(Count) + " has flags " + FlagsText(D.Flags) + What);
    }
    if ((D.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return Count;
    }
  }
}

// Because the check ends first, a flaw in descriptor 2 leaves descriptors 0 and 1 uninstalled. The
// Deferred pairs the new PPIs [First, End) with the notifications registered up to now.
EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List, const std::string &Caller,
                                   std::string &Arguments, Deferred &Callbacks) {
  // The whole list is checked before anything is installed.
  const std::optional<size_t> Last =
      CheckList(List, "InstallPpi", "PPI", Caller, Arguments, [](const EFI_PEI_PPI_DESCRIPTOR &D) {
        if (D.Guid == nullptr) return " and no GUID";
        return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 ? " without the PPI flag" : "";
      });
  if (!Last) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Count = *Last;
  const size_t First = mPpis.size();
  for (size_t Index = 0; Index <= Count; Index++) {
    // The GUID is copied, but the descriptor and interface pointers are kept as given and later
    // handed out by LocatePpi and to callbacks.
    mPpis.push_back({*List[Index].Guid, List[Index].Ppi, &List[Index], Caller});
  }
  Callbacks = {true, First, mPpis.size(), mNotifications.size()};
  return EFI_SUCCESS;
}

// The Deferred pairs the new notifications [First, End) with every PPI installed so far. Each
// function is captured through Images at registration, and RunCallback checks it with CheckCall
// before calling it.
EFI_STATUS PeiServices::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List, const std::string &Caller,
                                  std::string &Arguments, Deferred &Callbacks) {
  const std::optional<size_t> Last =
      CheckList(List, "NotifyPpi", "notify", Caller, Arguments, [](const EFI_PEI_NOTIFY_DESCRIPTOR &D) {
        if (D.Guid == nullptr) return " and no GUID";
        if (D.Notify == nullptr) return " and no function";
        return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 ? " without a notify type" : "";
      });
  if (!Last) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Count = *Last;
  const size_t First = mNotifications.size();
  ImageLoader &Images = mFirmware.Images();
  for (size_t Index = 0; Index <= Count; Index++) {
    const auto *Function = reinterpret_cast<const void *>(List[Index].Notify);
    mNotifications.push_back(
        {*List[Index].Guid, List[Index].Flags, &List[Index], Images.Capture(Function), Images.Describe(Function), Caller});
  }
  Callbacks = {false, First, mNotifications.size(), mPpis.size()};
  return EFI_SUCCESS;
}

EFI_STATUS PeiServices::LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                  VOID **Ppi) {
  // Instance counts only PPIs with the same GUID, from 0 in install order: Seen is incremented
  // only when the GUID matches, so the third install of a GUID is Instance 2.
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Seen = 0;
  for (const InstalledPpi &P : mPpis) {
    if (!SameGuid(P.Guid, *Guid) || Seen++ != Instance) {
      continue;
    }
    if (Descriptor != nullptr) {
      *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(P.Descriptor);
    }
    *Ppi = P.Interface;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Same search as LocatePpi, untraced and without the descriptor; returns nullptr when no PPI
// matches.
VOID *PeiServices::Locate(const EFI_GUID &Guid, size_t Instance) const {
  size_t Seen = 0;
  for (const InstalledPpi &P : mPpis) {
    if (SameGuid(P.Guid, Guid) && Seen++ == Instance) {
      return P.Interface;
    }
  }
  return nullptr;
}

void PeiServices::RunCallbacks(const Deferred &Callbacks) {
  // Only notifications flagged EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK fire here. Indices are used
  // because the lists may grow during a callback, and Snapshot bounds the other list at its size
  // when the batch was made, so entries added by a callback are paired by their own call.
  auto Matches = [](const Notification &N, const InstalledPpi &P) {
    return (N.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && SameGuid(N.Guid, P.Guid);
  };
  // Copies, not references: a callback may install or register more and grow the lists.
  if (Callbacks.AfterInstall) {
    for (size_t P = Callbacks.First; P < Callbacks.End; P++) {
      for (size_t N = 0; N < Callbacks.Snapshot; N++) {
        if (Matches(mNotifications[N], mPpis[P])) {
          RunCallback(Notification(mNotifications[N]), InstalledPpi(mPpis[P]));
        }
      }
    }
  } else {
    for (size_t N = Callbacks.First; N < Callbacks.End; N++) {
      for (size_t P = 0; P < Callbacks.Snapshot; P++) {
        if (Matches(mNotifications[N], mPpis[P])) {
          RunCallback(Notification(mNotifications[N]), InstalledPpi(mPpis[P]));
        }
      }
    }
  }
}

void PeiServices::RunCallback(const Notification &N, const InstalledPpi &Ppi) {
  // A function CheckCall refuses is skipped without any notify events from here.
  if (!mFirmware.Images().CheckCall(N.Function, "PEI notification " + N.FunctionName)) {
    return;
  }
  Trace &T = mFirmware.GetTrace();
  T.Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(N.Function.Address), .Who = N.Owner,
         .What = "notify", .Text = "notify " + N.FunctionName + " for " + GuidName(&Ppi.Guid)});
  auto Function = reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(const_cast<void *>(N.Function.Address));
  // The notify function gets mPointer, the same services pointer that entry points receive.
  const EFI_STATUS Status =
      Function(mPointer, const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(N.Descriptor), Ppi.Interface);
  T.Add({.Kind = EventKind::Callback, .Value = Status, .Who = N.Owner, .What = "notify-return",
         .Text = N.FunctionName + " returned " + StatusName(Status)});
}

// Builds a one-entry list whose GUID copy sits right after the descriptor in the same arena block,
// then calls InstallPpi directly rather than through the thunk. The gate is never entered, so
// scenario faults on InstallPpi do not affect these installs, and the Service event is added here
// with Owner as Who.
EFI_STATUS PeiServices::Install(const EFI_GUID &Guid, VOID *Interface, const std::string &Owner) {
  auto *Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(
      mFirmware.Arena().Carve(sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(EFI_GUID), 16, "PPI descriptor of " + Owner));
  auto *GuidCopy = reinterpret_cast<EFI_GUID *>(Descriptor + 1);
  *GuidCopy = Guid;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = GuidCopy;
  Descriptor->Ppi = Interface;
  std::string Args;
  Deferred Callbacks;
  const EFI_STATUS Status = InstallPpi(Descriptor, Owner, Args, Callbacks);
  mFirmware.GetTrace().Add({.Kind = EventKind::Service, .Value = Status, .Who = Owner, .What = "InstallPpi",
                            .Text = "InstallPpi(" + Args + ") -> " + StatusName(Status)});
  if (Status == EFI_SUCCESS) {
    // Callbacks run inside mFirmware.Run, as entry points do in CallEntry.
    mFirmware.Run([&] { RunCallbacks(Callbacks); });
  }
  return Status;
}

// Throws ImageError when the image has no entry symbol. The file handle is a new arena token.
// Status stays EFI_LOAD_ERROR when CheckCall refuses the entry, and the entry-return Phase event
// is added in that case too.
EFI_STATUS PeiServices::CallEntry(HostImage &Image, const std::string &EntrySymbol) {
  auto Entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Image.Symbol(EntrySymbol));
  if (Entry == nullptr) {
    throw ImageError(Image.Path + ": image " + Image.Name + " has no entry point " + EntrySymbol);
  }
  EFI_PEI_FILE_HANDLE FileHandle = mFirmware.Arena().NewToken(FileHandleSignature);
  EFI_STATUS Status = EFI_LOAD_ERROR;
  Trace &T = mFirmware.GetTrace();
  mFirmware.Run([&] {
    if (!mFirmware.Images().CheckCall(reinterpret_cast<const void *>(Entry), "entry point " + EntrySymbol)) {
      return;
    }
    T.Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(FileHandle), .Who = Image.Name,
           .What = "entry", .Text = "entry " + EntrySymbol + " of " + Image.Name});
    Status = Entry(FileHandle, Pointer());
  });
  T.Add({.Kind = EventKind::Phase, .Value = Status, .Who = Image.Name, .What = "entry-return",
         .Text = Image.Name + " returned " + StatusName(Status)});
  return Status;
}

}  // namespace emu
