// The boot-services table: EFIAPI thunks over the boot's pool, events, protocol database and
// memory helpers, and a named stub in every other slot.
#include <cstring>
#include <stdexcept>

#include "Firmware/Firmware.h"
#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

// The EFIAPI signatures carry no context pointer, so each thunk finds its firmware through
// Firmware::Current(). This works because only one firmware exists at a time.
Firmware &Fw() { return Firmware::Current(); }

// A TPL is shown as its plain decimal number, for example "16".
std::string TplText(EFI_TPL Tpl) { return std::to_string(Tpl); }

//
// Task priority.
//
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) {
  Firmware &F = Fw();
  // The thunks that return no EFI_STATUS (RaiseTPL, RestoreTPL, CopyMem, SetMem) pass false here.
  // They never consult Call.Fault() and finish with FinishVoid.
  ServiceCall Call = F.EnterService("RaiseTPL", EMU_CALLER, false);
  // Raise hands back the previous TPL. The caller needs it to pass to RestoreTPL later.
  const EFI_TPL Old = F.Events().Raise(NewTpl, Call.Caller());
  Call.FinishVoid(TplText(NewTpl), TplText(Old));
  return Old;
}

VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("RestoreTPL", EMU_CALLER, false);
  F.Events().Restore(OldTpl, Call.Caller());
  Call.FinishVoid(TplText(OldTpl));
}

//
// Pool.
//
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("AllocatePool", EMU_CALLER);
  // The arguments are built before the fault check, so an injected fault is still traced with the
  // call's type and size.
  const std::string Args = MemoryTypeName(PoolType) + ", " + std::to_string(Size);
  // An injected fault wins over every other check: the caller gets the fault's status, and nothing
  // is validated or allocated.
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // A null output pointer or an invalid pool type is rejected before the pool is touched.
  if (Buffer == nullptr || !PoolTypeValid(PoolType)) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  // The caller's name is passed to the pool together with the size and memory type.
  VOID *Block = F.BootPool().Allocate(Size, PoolType, Call.Caller());
  // When the pool returns null, the result is EFI_OUT_OF_RESOURCES and *Buffer is left as it was.
  if (Block == nullptr) {
    return Call.Finish(EFI_OUT_OF_RESOURCES, Args);
  }
  *Buffer = Block;
  return Call.Finish(EFI_SUCCESS, Args, PointerText(Block));
}

EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("FreePool", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(Buffer));
  }
  // The status comes straight from the pool's Free, so the pool decides what a pointer it does not
  // know returns.
  return Call.Finish(F.BootPool().Free(Buffer, Call.Caller()), PointerText(Buffer));
}

//
// Events.
//
std::string EventArgs(Firmware &F, UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context) {
  // The notify function is described through the image list, so the trace shows where the callback
  // lives; a null notify prints as NULL.
  return Hex(Type) + ", " + TplText(NotifyTpl) + ", " +
         (Notify != nullptr ? F.Images().Describe(reinterpret_cast<const void *>(Notify)) : std::string("NULL")) +
         ", " + PointerText(Context);
}

EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   EFI_EVENT *Event) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("CreateEvent", EMU_CALLER);
  const std::string Args = EventArgs(F, Type, NotifyTpl, Notify, Context);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // CreateEvent and CreateEventEx share Events().Create; the plain form passes a null event group.
  const EFI_STATUS Status = F.Events().Create(Type, NotifyTpl, Notify, Context, nullptr, Event, Call.Caller());
  // On an error *Event is not read, because Create may have left it unset.
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Event));
}

EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                     CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("CreateEventEx", EMU_CALLER);
  const std::string Args = EventArgs(F, Type, NotifyTpl, Notify, Context) + ", " + GuidName(EventGroup);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Events().Create(Type, NotifyTpl, Notify, Context, EventGroup, Event, Call.Caller());
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Event));
}

EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("SignalEvent", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(Event));
  }
  // SignalEvent's status passes through unchanged. An error also adds an Error event that carries
  // the handle's address, which makes a stale handle easy to spot.
  const EFI_STATUS Status = F.Events().Signal(Event);
  if (EFI_ERROR(Status)) {
    F.GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(Event), .Who = Call.Caller(),
                      .What = "SignalEvent", .Text = "SignalEvent of unknown or closed event " + PointerText(Event)});
  }
  return Call.Finish(Status, PointerText(Event));
}

EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("CloseEvent", EMU_CALLER);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(Event));
  }
  // CloseEvent follows the same pattern as SignalEvent. A second close of the same handle reaches
  // this error path if Close reports it.
  const EFI_STATUS Status = F.Events().Close(Event);
  if (EFI_ERROR(Status)) {
    F.GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(Event), .Who = Call.Caller(),
                      .What = "CloseEvent", .Text = "CloseEvent of unknown or closed event " + PointerText(Event)});
  }
  return Call.Finish(Status, PointerText(Event));
}

//
// Protocol handler services.
//
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("InstallProtocolInterface", EMU_CALLER);
  // The arguments text checks Handle for null before dereferencing it; a null *Handle means the
  // install should create a new handle.
  const std::string Args = (Handle != nullptr ? PointerText(*Handle) : std::string("NULL pointer")) + ", " +
                           GuidName(Protocol) + ", " + PointerText(Interface);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Protocols().Install(Handle, Protocol, InterfaceType, Interface, Call.Caller());
  // On success *Handle is read back, so the result shows the handle actually used, including one
  // that was just created.
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : "handle " + PointerText(*Handle));
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("ReinstallProtocolInterface", EMU_CALLER);
  const std::string Args = PointerText(Handle) + ", " + GuidName(Protocol) + ", " + PointerText(OldInterface) + ", " +
                           PointerText(NewInterface);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // Reinstall takes the caller's name, while Uninstall below does not.
  return Call.Finish(F.Protocols().Reinstall(Handle, Protocol, OldInterface, NewInterface, Call.Caller()), Args);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("UninstallProtocolInterface", EMU_CALLER);
  const std::string Args = PointerText(Handle) + ", " + GuidName(Protocol) + ", " + PointerText(Interface);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  return Call.Finish(F.Protocols().Uninstall(Handle, Protocol, Interface), Args);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("HandleProtocol", EMU_CALLER);
  const std::string Args = PointerText(Handle) + ", " + GuidName(Protocol);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Protocols().HandleProtocol(Handle, Protocol, Interface);
  // The interface pointer is read only on success; on an error *Interface may be unset or
  // Interface itself may be null.
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Interface));
}

EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(CONST EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("RegisterProtocolNotify", EMU_CALLER);
  const std::string Args = GuidName(Protocol) + ", " + PointerText(Event);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Protocols().RegisterNotify(Protocol, Event, Registration);
  // The registration key is printed only on success with a non-null Event. That is the only case
  // where *Registration is read.
  return Call.Finish(Status, Args, EFI_ERROR(Status) || Event == nullptr ? "" : "key " + PointerText(*Registration));
}

std::string SearchText(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey) {
  // The three standard search types get names; any other value falls through and is printed as its
  // number.
  switch (SearchType) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify, key " + PointerText(SearchKey);
    case ByProtocol: return "ByProtocol, " + GuidName(Protocol);
  }
  return "search type " + std::to_string(static_cast<unsigned>(SearchType));
}

EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("LocateHandle", EMU_CALLER);
  const std::string Args = SearchText(SearchType, Protocol, SearchKey) + ", size " +
                           (BufferSize != nullptr ? std::to_string(*BufferSize) : std::string("NULL"));
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Protocols().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
  // *BufferSize is reported only on EFI_SUCCESS or EFI_BUFFER_TOO_SMALL. Those are the two results
  // where it holds a handle-array size.
  return Call.Finish(Status, Args,
                     Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL ? "size " + std::to_string(*BufferSize) : "");
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("LocateHandleBuffer", EMU_CALLER);
  const std::string Args = SearchText(SearchType, Protocol, SearchKey);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // Both outputs are required and are checked before any search runs.
  if (NoHandles == nullptr || Buffer == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  std::vector<EFI_HANDLE> Found;
  const EFI_STATUS Status = F.Protocols().Search(SearchType, Protocol, SearchKey, Found);
  // On a search error both outputs are cleared to 0 and nullptr, so the caller never sees a stale
  // count or pointer.
  if (EFI_ERROR(Status)) {
    *NoHandles = 0;
    *Buffer = nullptr;
    return Call.Finish(Status, Args);
  }
  // The handle array comes from the boot pool as EfiBootServicesData, so the caller releases it
  // with FreePool as UEFI requires.
  auto *Handles = static_cast<EFI_HANDLE *>(
      F.BootPool().Allocate(Found.size() * sizeof(EFI_HANDLE), EfiBootServicesData, Call.Caller()));
  // If the allocation fails, neither output is written.
  if (Handles == nullptr) {
    return Call.Finish(EFI_OUT_OF_RESOURCES, Args);
  }
  std::copy(Found.begin(), Found.end(), Handles);
  *NoHandles = Found.size();
  *Buffer = Handles;
  // The result reads like "3 handles at " followed by the array's pointer text.
  return Call.Finish(EFI_SUCCESS, Args, std::to_string(Found.size()) + " handles at " + PointerText(Handles));
}

EFI_STATUS EFIAPI LocateProtocolThunk(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("LocateProtocol", EMU_CALLER);
  // The registration key is added to the arguments only when one is given.
  const std::string Args = GuidName(Protocol) + (Registration != nullptr ? ", key " + PointerText(Registration) : "");
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Protocols().LocateProtocol(Protocol, Registration, Interface);
  return Call.Finish(Status, Args, EFI_ERROR(Status) ? "" : PointerText(*Interface));
}

EFI_STATUS EFIAPI InstallConfigurationTableThunk(CONST EFI_GUID *Guid, VOID *Table) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("InstallConfigurationTable", EMU_CALLER);
  const std::string Args = GuidName(Guid) + ", " + PointerText(Table);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // A null GUID is rejected after the fault check. A null Table is passed on unchanged to
  // Firmware::InstallConfigurationTable.
  if (Guid == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  return Call.Finish(F.InstallConfigurationTable(*Guid, Table), Args);
}

//
// Miscellaneous.
//
EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("Stall", EMU_CALLER);
  const std::string Args = std::to_string(Microseconds);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // Virtual time only: the clock moves, nothing sleeps.
  F.GetMachine().Advance(static_cast<uint64_t>(Microseconds) * 1000);
  return Call.Finish(EFI_SUCCESS, Args);
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(VOID *Data, UINTN DataSize, UINT32 *Crc) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("CalculateCrc32", EMU_CALLER);
  const std::string Args = PointerText(Data) + ", " + std::to_string(DataSize);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  // A zero DataSize is rejected as well, even with valid pointers.
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  *Crc = Crc32(Data, DataSize);
  return Call.Finish(EFI_SUCCESS, Args, Hex(*Crc));
}

VOID EFIAPI CopyMemThunk(VOID *Destination, VOID *Source, UINTN Length) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("CopyMem", EMU_CALLER, false);
  const std::string Args = PointerText(Destination) + ", " + PointerText(Source) + ", " + std::to_string(Length);
  // A zero length is allowed with null pointers and is passed on to CopyMemory with length 0. A
  // nonzero length with a null pointer is only traced as an error.
  if (Length != 0 && (Destination == nullptr || Source == nullptr)) {
    F.GetTrace().Add({.Kind = EventKind::Error, .Who = Call.Caller(), .What = "CopyMem",
                      .Text = "CopyMem with a null pointer (" + Args + "): nothing copied"});
  } else {
    F.CopyMemory(Destination, Source, Length);
  }
  Call.FinishVoid(Args);
}

VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) {
  Firmware &F = Fw();
  ServiceCall Call = F.EnterService("SetMem", EMU_CALLER, false);
  const std::string Args = PointerText(Buffer) + ", " + std::to_string(Size) + ", " + Hex(Value);
  // SetMem uses the same rule as CopyMem: only a nonzero Size with a null Buffer is traced, and
  // nothing is written.
  if (Size != 0 && Buffer == nullptr) {
    F.GetTrace().Add({.Kind = EventKind::Error, .Who = Call.Caller(), .What = "SetMem",
                      .Text = "SetMem with a null pointer (" + Args + "): nothing written"});
  } else {
    F.FillMemory(Buffer, Size, Value);
  }
  Call.FinishVoid(Args);
}

}  // namespace

void Firmware::BuildBootServices() {
  // The table is carved 16-byte aligned from the firmware arena, so drivers receive a pointer into
  // emulated memory.
  auto *Bs = static_cast<EFI_BOOT_SERVICES *>(mArena->Carve(sizeof(EFI_BOOT_SERVICES), 16, "boot services"));
  Bs->Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Bs->Hdr.Revision = EFI_BOOT_SERVICES_REVISION;
  Bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);

  Bs->RaiseTPL = RaiseTplThunk;
  Bs->RestoreTPL = RestoreTplThunk;
  // Each service without a thunk gets UnsupportedBootService, instantiated with its slot's name,
  // so the stub can name the service that was called.
  FillSlot(Bs->AllocatePages, UnsupportedBootService<"AllocatePages">);
  FillSlot(Bs->FreePages, UnsupportedBootService<"FreePages">);
  FillSlot(Bs->GetMemoryMap, UnsupportedBootService<"GetMemoryMap">);
  Bs->AllocatePool = AllocatePoolThunk;
  Bs->FreePool = FreePoolThunk;
  Bs->CreateEvent = CreateEventThunk;
  FillSlot(Bs->SetTimer, UnsupportedBootService<"SetTimer">);
  FillSlot(Bs->WaitForEvent, UnsupportedBootService<"WaitForEvent">);
  Bs->SignalEvent = SignalEventThunk;
  Bs->CloseEvent = CloseEventThunk;
  FillSlot(Bs->CheckEvent, UnsupportedBootService<"CheckEvent">);
  Bs->InstallProtocolInterface = InstallProtocolInterfaceThunk;
  Bs->ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  Bs->UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  Bs->HandleProtocol = HandleProtocolThunk;
  // Even the Reserved slot gets a named stub, so no pointer in the table is left null.
  FillSlot(Bs->Reserved, UnsupportedBootService<"Reserved">);
  Bs->RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  Bs->LocateHandle = LocateHandleThunk;
  FillSlot(Bs->LocateDevicePath, UnsupportedBootService<"LocateDevicePath">);
  Bs->InstallConfigurationTable = InstallConfigurationTableThunk;
  FillSlot(Bs->LoadImage, UnsupportedBootService<"LoadImage">);
  FillSlot(Bs->StartImage, UnsupportedBootService<"StartImage">);
  FillSlot(Bs->Exit, UnsupportedBootService<"Exit">);
  FillSlot(Bs->UnloadImage, UnsupportedBootService<"UnloadImage">);
  FillSlot(Bs->ExitBootServices, UnsupportedBootService<"ExitBootServices">);
  FillSlot(Bs->GetNextMonotonicCount, UnsupportedBootService<"GetNextMonotonicCount">);
  Bs->Stall = StallThunk;
  FillSlot(Bs->SetWatchdogTimer, UnsupportedBootService<"SetWatchdogTimer">);
  FillSlot(Bs->ConnectController, UnsupportedBootService<"ConnectController">);
  FillSlot(Bs->DisconnectController, UnsupportedBootService<"DisconnectController">);
  FillSlot(Bs->OpenProtocol, UnsupportedBootService<"OpenProtocol">);
  FillSlot(Bs->CloseProtocol, UnsupportedBootService<"CloseProtocol">);
  FillSlot(Bs->OpenProtocolInformation, UnsupportedBootService<"OpenProtocolInformation">);
  FillSlot(Bs->ProtocolsPerHandle, UnsupportedBootService<"ProtocolsPerHandle">);
  Bs->LocateHandleBuffer = LocateHandleBufferThunk;
  Bs->LocateProtocol = LocateProtocolThunk;
  FillSlot(Bs->InstallMultipleProtocolInterfaces, UnsupportedBootService<"InstallMultipleProtocolInterfaces">);
  FillSlot(Bs->UninstallMultipleProtocolInterfaces, UnsupportedBootService<"UninstallMultipleProtocolInterfaces">);
  Bs->CalculateCrc32 = CalculateCrc32Thunk;
  Bs->CopyMem = CopyMemThunk;
  Bs->SetMem = SetMemThunk;
  Bs->CreateEventEx = CreateEventExThunk;

  // If EverySlotFilled finds a gap, construction stops with std::logic_error rather than handing
  // out the table.
  if (!EverySlotFilled(*Bs)) {
    throw std::logic_error("boot-services table has an empty slot");
  }
  // The CRC is computed last, because it covers the whole table and any later write to a slot or
  // header field would make it stale.
  Bs->Hdr.CRC32 = Crc32(Bs, sizeof(EFI_BOOT_SERVICES));
  // mBootServices is set only after the table passed the check, so a throw leaves it untouched.
  mBootServices = Bs;
}

}  // namespace emu
