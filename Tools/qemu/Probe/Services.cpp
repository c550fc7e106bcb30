/*
 * Holds the function tables of UEFI services and of the protocols and PPIs the probe follows, and
 * turns a call into one of their members into trace text. InterfaceMembers gives each member's
 * name and byte offset for a table kind and processor width. DecodeCall picks a decoder by member
 * name. At entry, the decoder reads arguments through the CallFrame and fills the DecodedCall's
 * text, published interfaces, callbacks and facts. It also leaves a Finish function, which is run
 * with the frame at the call's return to add the status from RAX and any out values. OutInterface
 * hands a returned table on as an InterfaceGrant, so that table's members can be followed in turn.
 * CallFrame covers both calling conventions: IA-32 arguments on the stack, and x64 arguments in
 * RCX, RDX, R8, R9, then on the stack.
 */
#include "Services.h"

#include <cstdio>
#include <map>

#include "BoardOutsideProtocols.h"
#include "ChannelSetupPpi.h"
#include "ImageTools/FirmwareVolume.h"
#include "Uefi.h"

namespace probe {

namespace {

// The project's definitions are compiled here for x64; a member's place for IA-32 follows from its
// slot: every member after a table's header is one pointer.
constexpr uint64_t kHeader = sizeof(EFI_TABLE_HEADER);

// A member as the trace names it, with its byte offset in the x64 definition. Other widths are
// derived from that offset.
struct Slot {
  const char *Name;
  uint64_t Offset64;
};

// Header is 0 for protocol and PPI tables, which start directly with pointer slots.
struct Layout {
  uint64_t Header = 0;    // bytes before the first pointer slot (a table header), the same on both processors
  bool X64Only = false;   // members not all pointer-sized: offsets hold for x64 only
  std::vector<Slot> Slots;
};

// SLOT uses the member's own name. NAMED gives it another name where two tables share a member
// name, so the decoders can tell them apart, e.g. the PEI AllocatePool becomes "PeiAllocatePool"
// and is decoded differently from the boot service.
#define SLOT(Type, Member) Slot{#Member, OFFSET_OF(Type, Member)}
#define NAMED(Name, Type, Member) Slot{Name, OFFSET_OF(Type, Member)}

// Service tables are keyed by type name, and protocols and PPIs by GUID name. The map is built
// once, on first use. Only the listed members are offered, so a member missing here is never
// returned by InterfaceMembers. EFI_SMM_SYSTEM_TABLE2 is x64-only because its members are not all
// pointer-sized.
const std::map<std::string, Layout> &Layouts() {
  static const std::map<std::string, Layout> Known = {
      {"EFI_BOOT_SERVICES",
       {kHeader, false,
        {SLOT(EFI_BOOT_SERVICES, RaiseTPL), SLOT(EFI_BOOT_SERVICES, RestoreTPL), SLOT(EFI_BOOT_SERVICES, AllocatePages),
         SLOT(EFI_BOOT_SERVICES, FreePages), SLOT(EFI_BOOT_SERVICES, GetMemoryMap), SLOT(EFI_BOOT_SERVICES, AllocatePool),
         SLOT(EFI_BOOT_SERVICES, FreePool), SLOT(EFI_BOOT_SERVICES, CreateEvent), SLOT(EFI_BOOT_SERVICES, SetTimer),
         SLOT(EFI_BOOT_SERVICES, WaitForEvent), SLOT(EFI_BOOT_SERVICES, SignalEvent), SLOT(EFI_BOOT_SERVICES, CloseEvent),
         SLOT(EFI_BOOT_SERVICES, CheckEvent), SLOT(EFI_BOOT_SERVICES, InstallProtocolInterface),
         SLOT(EFI_BOOT_SERVICES, ReinstallProtocolInterface), SLOT(EFI_BOOT_SERVICES, UninstallProtocolInterface),
         SLOT(EFI_BOOT_SERVICES, HandleProtocol), SLOT(EFI_BOOT_SERVICES, RegisterProtocolNotify),
         SLOT(EFI_BOOT_SERVICES, LocateHandle), SLOT(EFI_BOOT_SERVICES, LocateDevicePath),
         SLOT(EFI_BOOT_SERVICES, InstallConfigurationTable), SLOT(EFI_BOOT_SERVICES, LoadImage),
         SLOT(EFI_BOOT_SERVICES, StartImage), SLOT(EFI_BOOT_SERVICES, Exit), SLOT(EFI_BOOT_SERVICES, UnloadImage),
         SLOT(EFI_BOOT_SERVICES, ExitBootServices), SLOT(EFI_BOOT_SERVICES, GetNextMonotonicCount),
         SLOT(EFI_BOOT_SERVICES, Stall), SLOT(EFI_BOOT_SERVICES, SetWatchdogTimer),
         SLOT(EFI_BOOT_SERVICES, ConnectController), SLOT(EFI_BOOT_SERVICES, DisconnectController),
         SLOT(EFI_BOOT_SERVICES, OpenProtocol), SLOT(EFI_BOOT_SERVICES, CloseProtocol),
         SLOT(EFI_BOOT_SERVICES, OpenProtocolInformation), SLOT(EFI_BOOT_SERVICES, ProtocolsPerHandle),
         SLOT(EFI_BOOT_SERVICES, LocateHandleBuffer), SLOT(EFI_BOOT_SERVICES, LocateProtocol),
         SLOT(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces),
         SLOT(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces), SLOT(EFI_BOOT_SERVICES, CalculateCrc32),
         SLOT(EFI_BOOT_SERVICES, CopyMem), SLOT(EFI_BOOT_SERVICES, SetMem), SLOT(EFI_BOOT_SERVICES, CreateEventEx)}}},
      {"EFI_RUNTIME_SERVICES",
       {kHeader, false,
        {SLOT(EFI_RUNTIME_SERVICES, GetTime), SLOT(EFI_RUNTIME_SERVICES, SetTime),
         SLOT(EFI_RUNTIME_SERVICES, GetWakeupTime), SLOT(EFI_RUNTIME_SERVICES, SetWakeupTime),
         SLOT(EFI_RUNTIME_SERVICES, SetVirtualAddressMap), SLOT(EFI_RUNTIME_SERVICES, ConvertPointer),
         SLOT(EFI_RUNTIME_SERVICES, GetVariable), SLOT(EFI_RUNTIME_SERVICES, GetNextVariableName),
         SLOT(EFI_RUNTIME_SERVICES, SetVariable), SLOT(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount),
         SLOT(EFI_RUNTIME_SERVICES, ResetSystem), SLOT(EFI_RUNTIME_SERVICES, UpdateCapsule),
         SLOT(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities), SLOT(EFI_RUNTIME_SERVICES, QueryVariableInfo)}}},
      {"EFI_PEI_SERVICES",
       {kHeader, false,
        {SLOT(EFI_PEI_SERVICES, InstallPpi), SLOT(EFI_PEI_SERVICES, ReInstallPpi), SLOT(EFI_PEI_SERVICES, LocatePpi),
         SLOT(EFI_PEI_SERVICES, NotifyPpi), SLOT(EFI_PEI_SERVICES, GetBootMode), SLOT(EFI_PEI_SERVICES, SetBootMode),
         SLOT(EFI_PEI_SERVICES, GetHobList), SLOT(EFI_PEI_SERVICES, CreateHob),
         SLOT(EFI_PEI_SERVICES, FfsFindNextVolume), SLOT(EFI_PEI_SERVICES, FfsFindNextFile),
         SLOT(EFI_PEI_SERVICES, FfsFindSectionData), SLOT(EFI_PEI_SERVICES, InstallPeiMemory),
         SLOT(EFI_PEI_SERVICES, AllocatePages), NAMED("PeiAllocatePool", EFI_PEI_SERVICES, AllocatePool),
         NAMED("PeiCopyMem", EFI_PEI_SERVICES, CopyMem), NAMED("PeiSetMem", EFI_PEI_SERVICES, SetMem),
         SLOT(EFI_PEI_SERVICES, ReportStatusCode), SLOT(EFI_PEI_SERVICES, ResetSystem),
         SLOT(EFI_PEI_SERVICES, RegisterForShadow), SLOT(EFI_PEI_SERVICES, FreePages)}}},
      {"EFI_SMM_SYSTEM_TABLE2",
       {0, true,
        {SLOT(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable), SLOT(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmFreePool), SLOT(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmFreePages), SLOT(EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmUninstallProtocolInterface), SLOT(EFI_SMM_SYSTEM_TABLE2, SmmHandleProtocol),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify), SLOT(EFI_SMM_SYSTEM_TABLE2, SmmLocateHandle),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol), SLOT(EFI_SMM_SYSTEM_TABLE2, SmiManage),
         SLOT(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister), SLOT(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister)}}},
      {"gPcdProtocolGuid",
       {0, false,
        {NAMED("PcdGet8", PCD_PROTOCOL, Get8), NAMED("PcdGet16", PCD_PROTOCOL, Get16),
         NAMED("PcdGet32", PCD_PROTOCOL, Get32), NAMED("PcdGet64", PCD_PROTOCOL, Get64),
         NAMED("PcdGetPtr", PCD_PROTOCOL, GetPtr), NAMED("PcdGetBool", PCD_PROTOCOL, GetBool),
         NAMED("PcdGetSize", PCD_PROTOCOL, GetSize), NAMED("PcdSet8", PCD_PROTOCOL, Set8),
         NAMED("PcdSet16", PCD_PROTOCOL, Set16), NAMED("PcdSet32", PCD_PROTOCOL, Set32),
         NAMED("PcdSet64", PCD_PROTOCOL, Set64), NAMED("PcdSetPtr", PCD_PROTOCOL, SetPtr),
         NAMED("PcdSetBool", PCD_PROTOCOL, SetBool)}}},
      {"gEfiPeiReadOnlyVariable2PpiGuid",
       {0, false,
        {NAMED("PeiGetVariable", EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable),
         NAMED("PeiNextVariableName", EFI_PEI_READ_ONLY_VARIABLE2_PPI, NextVariableName)}}},
      {"gEfiPeiSmbus2PpiGuid", {0, false, {NAMED("SmbusExecute", EFI_PEI_SMBUS2_PPI, Execute)}}},
      {"gEfiSmmBase2ProtocolGuid",
       {0, false, {SLOT(EFI_SMM_BASE2_PROTOCOL, InSmm), SLOT(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation)}}},
      {"gEfiSmmAccess2ProtocolGuid",
       {0, false,
        {SLOT(EFI_SMM_ACCESS2_PROTOCOL, Open), SLOT(EFI_SMM_ACCESS2_PROTOCOL, Close),
         SLOT(EFI_SMM_ACCESS2_PROTOCOL, Lock), SLOT(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities)}}},
      {"gEfiSmmSxDispatch2ProtocolGuid",
       {0, false,
        {NAMED("SxRegister", EFI_SMM_SX_DISPATCH2_PROTOCOL, Register),
         NAMED("SxUnRegister", EFI_SMM_SX_DISPATCH2_PROTOCOL, UnRegister)}}},
      {"gEfiSmmPowerButtonDispatch2ProtocolGuid",
       {0, false,
        {NAMED("PowerButtonRegister", EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, Register),
         NAMED("PowerButtonUnRegister", EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, UnRegister)}}},
      {"gEfiSmmCommunicationProtocolGuid", {0, false, {SLOT(EFI_SMM_COMMUNICATION_PROTOCOL, Communicate)}}},
      {"gSetupItemProtocolGuid", {0, false, {SLOT(SETUP_ITEM_PROTOCOL, ItemControl)}}},
      {"gBoardRecordProtocolGuid",
       {0, false, {SLOT(BOARD_RECORD_PROTOCOL, RecordControl), SLOT(BOARD_RECORD_PROTOCOL, GetRecord)}}},
      {"gChannelSetupPpiGuid", {0, false, {SLOT(CHANNEL_SETUP_PPI, ConfigureChannel)}}},
  };
  return Known;
}

#undef SLOT
#undef NAMED

// Lowercase hex with a 0x prefix, e.g. 255 gives "0xff". Unlike CallFrame::Hex, zero gives "0x0",
// not NULL.
std::string HexText(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string Decimal(uint64_t Value) { return std::to_string(Value); }

// Names types 0 to 7 by index. A larger value, e.g. 9, gives "memory type ?".
const char *MemoryTypeName(uint64_t Type) {
  static const char *Names[] = {"EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
                                "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
                                "EfiConventionalMemory"};
  return Type < sizeof Names / sizeof Names[0] ? Names[Type] : "memory type ?";
}

// Indexes the operation's value into the 12 names; any value past them gives "?".
const char *SmbusOperationName(uint64_t Operation) {
  static const char *Names[] = {"QuickRead", "QuickWrite", "ReceiveByte", "SendByte", "ReadByte", "WriteByte",
                                "ReadWord", "WriteWord", "ReadBlock", "WriteBlock", "ProcessCall", "BWBRProcessCall"};
  return Operation < sizeof Names / sizeof Names[0] ? Names[Operation] : "?";
}

// The text added at return: " -> " and the status named for the frame's width, e.g. " ->
// EFI_NOT_FOUND". It carries no interface and no data.
CallResult StatusOnly(CallFrame &F) { return {" -> " + StatusName(F.Result(), F.PointerSize()), {}, {}}; }

// Success and warnings both count as success; only statuses with the top bit of the width set
// count as failure.
bool Succeeded(CallFrame &F) { return !StatusIsError(F.Result(), F.PointerSize()); }

// Interfaces handed out through an out pointer: "-> STATUS, 0x..." and the interface to follow.
std::function<CallResult(CallFrame &)> OutInterface(uint64_t OutPointer, std::string Kind) {
  // Captures the out pointer's address at entry. At return it reads the pointer stored there and
  // shows it. The interface is granted under Kind only when the call succeeded and the stored
  // pointer is non-null, e.g. a table returned by LocateProtocol becomes followable under its GUID
  // name.
  return [OutPointer, Kind](CallFrame &F) {
    CallResult R = StatusOnly(F);
    if (Succeeded(F) && OutPointer != 0) {
      uint64_t Interface = F.Pointer(OutPointer);
      R.Text += ", " + F.Hex(Interface);
      if (Interface != 0) R.Interface = InterfaceGrant{Kind, Interface};
    }
    return R;
  };
}

// Like OutInterface, but it only shows the returned value, behind Prefix such as "handle " or "key
// ". Nothing is granted.
std::function<CallResult(CallFrame &)> OutPointer(uint64_t Out, std::string Prefix = "") {
  return [Out, Prefix](CallFrame &F) {
    CallResult R = StatusOnly(F);
    if (Succeeded(F) && Out != 0) R.Text += ", " + Prefix + F.Hex(F.Pointer(Out));
    return R;
  };
}

// A PEI descriptor list: flags, GUID pointer, PPI or notify function, until the terminating flag.
template <typename Each>
void WalkPeiDescriptors(CallFrame &F, uint64_t List, Each &&Visit) {
  // Each descriptor is three pointer-sized fields: 12 bytes on IA-32, 24 on x64. Visit sees the
  // terminating descriptor too, because the flag is tested after the visit. At most 16 descriptors
  // are read, so a list lacking the flag stops there. A null List reads nothing.
  const unsigned P = F.PointerSize();
  for (int Index = 0; List != 0 && Index < 16; Index++, List += 3 * P) {
    uint64_t Flags = F.Read(List, P);
    Visit(F.Guid(F.Pointer(List + P)), F.Pointer(List + 2 * P), Flags);
    if (Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
}

using Decoder = std::function<void(CallFrame &, DecodedCall &)>;

// The PCD setters are one service in the trace ("PcdSet"), the value shown with its type.
Decoder PcdSet(unsigned Width, const char *Type) {
  // The arguments are the token, then the value. On IA-32 a 64-bit value takes two stack slots, so
  // Arg64 reads it. Width 8 is also kept out of the mask, because shifting 1 by 64 bits is
  // undefined. Narrower values are masked to Width bytes, e.g. width 2 turns 0x12345678 into
  // 0x5678.
  return [Width, Type](CallFrame &F, DecodedCall &D) {
    uint64_t Value = Width == 8 ? F.Arg64(1) : F.Arg(1) & ((1ull << (8 * Width)) - 1);
    D.What = "PcdSet";
    D.Text = "PcdSet(" + Decimal(F.Arg(0)) + ", " + HexText(Value) + " (" + Type + "))";
    D.Finish = StatusOnly;
  };
}

// Keyed by the member names that Layouts() produces, including the NAMED ones. Each decoder runs
// at call entry, sets D.Text, and sets D.Finish for the return.
const std::map<std::string, Decoder> &Decoders() {
  static const std::map<std::string, Decoder> Known = {
      // Boot services.
      {"LocateProtocol",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: protocol GUID, registration, out interface pointer.
         std::string Guid = F.Guid(F.Arg(0));
         D.Text = "LocateProtocol(" + Guid + ")";
         D.Finish = OutInterface(F.Arg(2), Guid);
       }},
      {"HandleProtocol",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: handle, protocol GUID, out interface pointer.
         std::string Guid = F.Guid(F.Arg(1));
         D.Text = "HandleProtocol(" + F.Hex(F.Arg(0)) + ", " + Guid + ")";
         D.Finish = OutInterface(F.Arg(2), Guid);
       }},
      {"InstallProtocolInterface",
       [](CallFrame &F, DecodedCall &D) {
         // The handle is passed by pointer. A non-null one is read now to show the handle going
         // in, and Finish shows it again after the call has written it, e.g. a new handle for a
         // NULL one.
         uint64_t HandleOut = F.Arg(0);
         uint64_t Handle = HandleOut ? F.Pointer(HandleOut) : 0;
         std::string Guid = F.Guid(F.Arg(1));
         D.Text = "InstallProtocolInterface(" + F.Hex(Handle) + ", " + Guid + ", " + F.Hex(F.Arg(3)) + ")";
         // The interface is recorded as published at entry, before the status is known.
         D.Published.push_back({Guid, F.Arg(3)});
         D.Finish = OutPointer(HandleOut, "handle ");
       }},
      {"ReinstallProtocolInterface",
       [](CallFrame &F, DecodedCall &D) {
         std::string Guid = F.Guid(F.Arg(1));
         // Arguments: handle, GUID, old interface, new interface. Only the new interface is
         // published.
         D.Text = "ReinstallProtocolInterface(" + F.Hex(F.Arg(0)) + ", " + Guid + ", " + F.Hex(F.Arg(2)) + ", " +
                  F.Hex(F.Arg(3)) + ")";
         D.Published.push_back({Guid, F.Arg(3)});
         D.Finish = StatusOnly;
       }},
      {"AllocatePool",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: pool type, size, out buffer.
         D.Text = std::string("AllocatePool(") + MemoryTypeName(F.Arg(0)) + ", " + Decimal(F.Arg(1)) + ")";
         D.Finish = OutPointer(F.Arg(2));
       }},
      {"FreePool",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "FreePool(" + F.Hex(F.Arg(0)) + ")";
         D.Finish = StatusOnly;
       }},
      {"CreateEvent",
       [](CallFrame &F, DecodedCall &D) {
         uint64_t Notify = F.Arg(2);
         // The type is masked to 32 bits because its slot is pointer-wide. A non-null notify
         // function is recorded as a callback labelled with its TPL, e.g. "notify at TPL 8".
         D.Text = "CreateEvent(" + HexText(F.Arg(0) & 0xFFFFFFFF) + ", " + Decimal(F.Arg(1)) + ", " + F.Code(Notify) +
                  ", " + F.Hex(F.Arg(3)) + ")";
         if (Notify) D.Callbacks.push_back({Notify, "notify at TPL " + Decimal(F.Arg(1))});
         D.Finish = OutPointer(F.Arg(4));
       }},
      {"CreateEventEx",
       [](CallFrame &F, DecodedCall &D) {
         uint64_t Notify = F.Arg(2);
         // The out event is the sixth argument. On x64, Arg(5) reads it from the stack at RSP+48;
         // on IA-32 it is at RSP+24.
         std::string Group = F.Guid(F.Arg(4));
         D.Text = "CreateEventEx(" + HexText(F.Arg(0) & 0xFFFFFFFF) + ", " + Decimal(F.Arg(1)) + ", " +
                  F.Code(Notify) + ", " + F.Hex(F.Arg(3)) + ", " + Group + ")";
         if (Notify) D.Callbacks.push_back({Notify, "notify at TPL " + Decimal(F.Arg(1)) + " for " + Group});
         D.Finish = OutPointer(F.Arg(5));
       }},
      {"RegisterProtocolNotify",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: protocol GUID, event, out registration key.
         D.Text = "RegisterProtocolNotify(" + F.Guid(F.Arg(0)) + ", " + F.Hex(F.Arg(1)) + ")";
         D.Finish = OutPointer(F.Arg(2), "key ");
       }},
      {"SignalEvent",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "SignalEvent(" + F.Hex(F.Arg(0)) + ")";
         D.Finish = StatusOnly;
       }},
      {"CloseEvent",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "CloseEvent(" + F.Hex(F.Arg(0)) + ")";
         D.Finish = StatusOnly;
       }},
      {"Stall",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "Stall(" + Decimal(F.Arg(0)) + ")";
         D.Finish = StatusOnly;
       }},
      {"CopyMem",
       [](CallFrame &F, DecodedCall &D) {
         // CopyMem and SetMem return nothing, so their Finish adds no text, not even a status.
         D.Text = "CopyMem(" + F.Hex(F.Arg(0)) + ", " + F.Hex(F.Arg(1)) + ", " + Decimal(F.Arg(2)) + ")";
         D.Finish = [](CallFrame &) { return CallResult{}; };
       }},
      {"SetMem",
       [](CallFrame &F, DecodedCall &D) {
         // SetMem's value is a byte, so only its low 8 bits are shown.
         D.Text = "SetMem(" + F.Hex(F.Arg(0)) + ", " + Decimal(F.Arg(1)) + ", " + HexText(F.Arg(2) & 0xFF) + ")";
         D.Finish = [](CallFrame &) { return CallResult{}; };
       }},
      {"InstallConfigurationTable",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "InstallConfigurationTable(" + F.Guid(F.Arg(0)) + ", " + F.Hex(F.Arg(1)) + ")";
         D.Finish = StatusOnly;
       }},
      // Runtime services.
      {"GetVariable",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: name, vendor GUID, attributes out, size in and out, data. The size is shown
         // going in and again as the firmware left it, e.g. "size 0" before and
         // "EFI_BUFFER_TOO_SMALL, size 4" after.
         uint64_t SizeOut = F.Arg(3);
         D.Text = "GetVariable(" + F.Wide(F.Arg(0)) + ", " + F.Guid(F.Arg(1)) + ", size " +
                  Decimal(SizeOut ? F.Pointer(SizeOut) : 0) + ")";
         D.Finish = [SizeOut](CallFrame &At) {
           CallResult R = StatusOnly(At);
           if (SizeOut) R.Text += ", size " + Decimal(At.Pointer(SizeOut));
           return R;
         };
       }},
      {"SetVariable",
       [](CallFrame &F, DecodedCall &D) {
         // Attributes are masked to 32 bits. The size is passed by value here, not by pointer.
         D.Text = "SetVariable(" + F.Wide(F.Arg(0)) + ", " + F.Guid(F.Arg(1)) + ", " + HexText(F.Arg(2) & 0xFFFFFFFF) +
                  ", size " + Decimal(F.Arg(3)) + ")";
         D.Finish = StatusOnly;
       }},
      // PEI services: the first argument is the PEI services pointer.
      {"InstallPpi",
       [](CallFrame &F, DecodedCall &D) {
         // Every descriptor in the list adds its GUID to the text and publishes its PPI; the flags
         // are not used.
         std::string Guids;
         WalkPeiDescriptors(F, F.Arg(1), [&](const std::string &Guid, uint64_t Ppi, uint64_t) {
           Guids += (Guids.empty() ? "" : ", ") + Guid;
           D.Published.push_back({Guid, Ppi});
         });
         D.Text = "InstallPpi(" + Guids + ")";
         D.Finish = StatusOnly;
       }},
      {"ReInstallPpi",
       [](CallFrame &F, DecodedCall &D) {
         std::string Guid;
         // Arg(1) is the old descriptor and Arg(2) the new one. Only the new list is walked; its
         // PPIs are all published, while the text keeps the last GUID visited.
         WalkPeiDescriptors(F, F.Arg(2), [&](const std::string &G, uint64_t Ppi, uint64_t) {
           Guid = G;
           D.Published.push_back({G, Ppi});
         });
         D.Text = "ReInstallPpi(" + Guid + ")";
         D.Finish = StatusOnly;
       }},
      {"NotifyPpi",
       [](CallFrame &F, DecodedCall &D) {
         std::string Guids;
         // In a notify list, the third field is the notify function. When non-null, it becomes a
         // callback for that GUID.
         WalkPeiDescriptors(F, F.Arg(1), [&](const std::string &Guid, uint64_t Notify, uint64_t) {
           Guids += (Guids.empty() ? "" : ", ") + Guid;
           if (Notify) D.Callbacks.push_back({Notify, "notify for " + Guid});
         });
         D.Text = "NotifyPpi(" + Guids + ")";
         D.Finish = StatusOnly;
       }},
      {"LocatePpi",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: PEI services, GUID, instance, out descriptor, out PPI. The PPI at Arg(4) is
         // the one granted.
         std::string Guid = F.Guid(F.Arg(1));
         D.Text = "LocatePpi(" + Guid + ", " + Decimal(F.Arg(2)) + ")";
         D.Finish = OutInterface(F.Arg(4), Guid);
       }},
      {"PeiAllocatePool",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: PEI services, size, out buffer.
         D.Text = "PeiAllocatePool(" + Decimal(F.Arg(1)) + ")";
         D.Finish = OutPointer(F.Arg(2));
       }},
      // PCD protocol and PPI.
      {"PcdGet8", [](CallFrame &F, DecodedCall &D) {
         // Each getter's value comes back in RAX and is masked to its width, so stray upper bits
         // are not shown.
         D.Text = "PcdGet8(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + HexText(At.Result() & 0xFF), {}, {}}; };
       }},
      {"PcdGet16", [](CallFrame &F, DecodedCall &D) {
         D.Text = "PcdGet16(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + HexText(At.Result() & 0xFFFF), {}, {}}; };
       }},
      {"PcdGet32", [](CallFrame &F, DecodedCall &D) {
         D.Text = "PcdGet32(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + HexText(At.Result() & 0xFFFFFFFF), {}, {}}; };
       }},
      {"PcdGet64", [](CallFrame &F, DecodedCall &D) {
         // On IA-32, Result64 joins EDX and EAX for the 64-bit value.
         D.Text = "PcdGet64(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + HexText(At.Result64()), {}, {}}; };
       }},
      {"PcdGetBool", [](CallFrame &F, DecodedCall &D) {
         // BOOLEAN is one byte, so it is masked like PcdGet8.
         D.Text = "PcdGetBool(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + HexText(At.Result() & 0xFF), {}, {}}; };
       }},
      {"PcdGetSize", [](CallFrame &F, DecodedCall &D) {
         D.Text = "PcdGetSize(" + Decimal(F.Arg(0)) + ")";
         D.Finish = [](CallFrame &At) { return CallResult{" -> " + Decimal(At.Result()), {}, {}}; };
       }},
      {"PcdSet8", PcdSet(1, "UINT8")},
      {"PcdSet16", PcdSet(2, "UINT16")},
      {"PcdSet32", PcdSet(4, "UINT32")},
      {"PcdSet64", PcdSet(8, "UINT64")},
      {"PcdSetBool", PcdSet(1, "BOOLEAN")},
      // PEI read-only variables and SMBus.
      {"PeiGetVariable",
       [](CallFrame &F, DecodedCall &D) {
         // PeiGetVariable takes the PPI pointer first, so its arguments sit one slot later than
         // GetVariable's and the size pointer is Arg(4).
         uint64_t SizeOut = F.Arg(4);
         D.Text = "PeiGetVariable(" + F.Wide(F.Arg(1)) + ", " + F.Guid(F.Arg(2)) + ", size " +
                  Decimal(SizeOut ? F.Pointer(SizeOut) : 0) + ")";
         D.Finish = [SizeOut](CallFrame &At) {
           CallResult R = StatusOnly(At);
           if (SizeOut) R.Text += ", size " + Decimal(At.Pointer(SizeOut));
           return R;
         };
       }},
      {"SmbusExecute",
       [](CallFrame &F, DecodedCall &D) {
         // This, SlaveAddress, Command, Operation, PecCheck, Length, Buffer.
         uint64_t Operation = F.Arg(3) & 0xFFFFFFFF, LengthOut = F.Arg(5), Buffer = F.Arg(6);
         // Write operations show the first data byte going in; reads show it after a successful
         // return. Only one byte is shown, even for word and block transfers.
         bool Write = Operation == EfiSmbusWriteByte || Operation == EfiSmbusSendByte ||
                      Operation == EfiSmbusWriteWord || Operation == EfiSmbusWriteBlock;
         // The slave address is masked to its low 7 bits.
         D.Text = "SmbusExecute(" + HexText(F.Arg(1) & 0x7F) + ", command " + HexText(F.Arg(2)) + ", " +
                  SmbusOperationName(Operation) + ", length " + Decimal(LengthOut ? F.Pointer(LengthOut) : 0);
         if (Write && Buffer) D.Text += ", data " + HexText(F.Read(Buffer, 1));
         D.Text += ")";
         D.Finish = [Write, Buffer](CallFrame &At) {
           CallResult R = StatusOnly(At);
           if (!Write && Buffer && Succeeded(At)) R.Text += ", data " + HexText(At.Read(Buffer, 1));
           return R;
         };
       }},
      {"ConfigureChannel",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments after This: two values, a mask, an entry array and its count. Only when there
         // is exactly one entry are its Value (4 bytes) and Width (1 byte) read, at their
         // CHANNEL_SETUP_ENTRY offsets.
         uint64_t Entries = F.Arg(4), Count = F.Arg(5);
         D.Text = "ConfigureChannel(" + HexText(F.Arg(1)) + ", " + HexText(F.Arg(2)) + ", mask " + HexText(F.Arg(3)) +
                  ", " + Decimal(Count) + (Count == 1 ? " entry" : " entries");
         if (Entries && Count == 1) {
           D.Text += " [value " + HexText(F.Read(Entries + OFFSET_OF(CHANNEL_SETUP_ENTRY, Value), 4)) + ", width " +
                     Decimal(F.Read(Entries + OFFSET_OF(CHANNEL_SETUP_ENTRY, Width), 1)) + "]";
         }
         D.Text += ")";
         D.Finish = StatusOnly;
       }},
      // SMM.
      {"InSmm",
       [](CallFrame &F, DecodedCall &D) {
         // The answer is a BOOLEAN written to the out pointer, so it is read only after the
         // return. Any non-zero byte shows TRUE.
         uint64_t Out = F.Arg(1);
         D.Text = "InSmm()";
         D.Finish = [Out](CallFrame &At) {
           CallResult R = StatusOnly(At);
           if (Out) R.Text += At.Read(Out, 1) ? ", TRUE" : ", FALSE";
           return R;
         };
       }},
      {"GetSmstLocation",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "GetSmstLocation()";
         // The table handed out is granted as "EFI_SMM_SYSTEM_TABLE2", so its services can be
         // looked up in Layouts(), on x64 only.
         D.Finish = OutInterface(F.Arg(1), "EFI_SMM_SYSTEM_TABLE2");
       }},
      {"GetCapabilities",
       [](CallFrame &F, DecodedCall &D) {
         uint64_t SizeOut = F.Arg(1), Buffer = F.Arg(2);
         D.Text = "GetCapabilities(size " + Decimal(SizeOut ? F.Pointer(SizeOut) : 0) + ", " + F.Hex(Buffer) + ")";
         D.Finish = [SizeOut, Buffer](CallFrame &At) {
           CallResult R = StatusOnly(At);
           uint64_t Size = SizeOut ? At.Pointer(SizeOut) : 0;
           if (Buffer == 0 || !Succeeded(At)) {
             R.Text += ", size " + Decimal(Size);
             return R;
           }
           // The reported byte size becomes whole descriptors, at most 16, e.g. a size of three
           // and a half descriptors shows 3 ranges. Their raw bytes go out as R.Data.
           uint64_t Count = std::min<uint64_t>(Size / sizeof(EFI_SMRAM_DESCRIPTOR), 16);
           R.Text += ", " + Decimal(Count) + (Count == 1 ? " range" : " ranges");
           R.Data = At.Stub().ReadMemory(Buffer, Count * sizeof(EFI_SMRAM_DESCRIPTOR));
           return R;
         };
       }},
      {"SmmLocateProtocol",
       [](CallFrame &F, DecodedCall &D) {
         std::string Guid = F.Guid(F.Arg(0));
         D.Text = "SmmLocateProtocol(" + Guid + ")";
         D.Finish = OutInterface(F.Arg(2), Guid);
       }},
      {"SmmAllocatePool",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = std::string("SmmAllocatePool(") + MemoryTypeName(F.Arg(0)) + ", " + Decimal(F.Arg(1)) + ")";
         D.Finish = OutPointer(F.Arg(2));
       }},
      {"SmmFreePool",
       [](CallFrame &F, DecodedCall &D) {
         D.Text = "SmmFreePool(" + F.Hex(F.Arg(0)) + ")";
         D.Finish = StatusOnly;
       }},
      {"SmmInstallProtocolInterface",
       [](CallFrame &F, DecodedCall &D) {
         // Like InstallProtocolInterface: the handle is read through its pointer before and after
         // the call, and the interface is published at entry.
         uint64_t HandleOut = F.Arg(0);
         std::string Guid = F.Guid(F.Arg(1));
         D.Text = "SmmInstallProtocolInterface(" + F.Hex(HandleOut ? F.Pointer(HandleOut) : 0) + ", " + Guid + ", " +
                  F.Hex(F.Arg(3)) + ")";
         D.Published.push_back({Guid, F.Arg(3)});
         D.Finish = OutPointer(HandleOut, "handle ");
       }},
      {"SmiHandlerRegister",
       [](CallFrame &F, DecodedCall &D) {
         // Arguments: handler, handler type GUID, out dispatch handle. A non-null handler also
         // becomes a callback.
         uint64_t Handler = F.Arg(0);
         std::string Guid = F.Guid(F.Arg(1));
         D.Text = "SmiHandlerRegister(" + F.Code(Handler) + ", " + Guid + ")";
         if (Handler) D.Callbacks.push_back({Handler, "SMI handler for " + Guid});
         D.Finish = OutPointer(F.Arg(2), "handle ");
       }},
      {"SxRegister",
       [](CallFrame &F, DecodedCall &D) {
         // The context starts with two 32-bit fields, type then phase. A type other than S5 is
         // shown by its number, e.g. 3 gives "S3", and any phase other than entry is shown as
         // exit. A null context gives "?".
         uint64_t Handler = F.Arg(1), Context = F.Arg(2);
         std::string What = "?";
         if (Context) {
           uint64_t Type = F.Read(Context, 4), Phase = F.Read(Context + 4, 4);
           What = (Type == SxS5 ? std::string("S5") : "S" + Decimal(Type)) + (Phase == SxEntry ? " entry" : " exit");
         }
         D.Text = "SxRegister(" + F.Code(Handler) + ", " + What + ")";
         if (Handler) D.Callbacks.push_back({Handler, "SMI handler for " + What});
         D.Finish = OutPointer(F.Arg(3), "handle ");
       }},
      {"PowerButtonRegister",
       [](CallFrame &F, DecodedCall &D) {
         uint64_t Handler = F.Arg(1), Context = F.Arg(2);
         // A null context, or any first field other than entry, is shown as exit.
         std::string What = Context && F.Read(Context, 4) == EfiPowerButtonEntry ? "power button entry" : "power button exit";
         D.Text = "PowerButtonRegister(" + F.Code(Handler) + ", " + What + ")";
         if (Handler) D.Callbacks.push_back({Handler, "SMI handler for " + What});
         D.Finish = OutPointer(F.Arg(3), "handle ");
       }},
      {"Communicate",
       [](CallFrame &F, DecodedCall &D) {
         uint64_t Buffer = F.Arg(1), SizeIn = F.Arg(2);
         // The size is passed by pointer; a null one shows as 0 bytes.
         D.Text = "Communicate(" + F.Hex(Buffer) + ", " + Decimal(SizeIn ? F.Pointer(SizeIn) : 0) + " bytes)";
         // The message itself, as a fact of its own (boardsim's smm-message).
         if (Buffer) {
           std::string Message = "message " + F.Guid(Buffer);
           // The header is the recipient GUID, then an 8-byte length. Only a 16-byte message is
           // split: its data starts 24 bytes into the buffer, with a 4-byte command at data offset
           // 0 and an 8-byte block at offset 8.
           uint64_t Length = F.Read(Buffer + OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength), 8);
           if (Length == 16) {
             uint64_t Data = Buffer + sizeof(EFI_GUID) + 8;
             Message += ": command " + Decimal(F.Read(Data, 4)) + ", block " + F.Hex(F.Read(Data + 8, 8));
           }
           D.Facts.push_back(Message);
         }
         D.Finish = StatusOnly;
       }},
      // Interfaces of other firmware modules.
      {"ItemControl",
       [](CallFrame &F, DecodedCall &D) {
         // The first argument is read as an ASCII string of at most 64 bytes.
         D.Text = "ItemControl(" + F.Ascii(F.Arg(0)) + ", " + Decimal(F.Arg(1)) + ")";
         D.Finish = StatusOnly;
       }},
      {"RecordControl",
       [](CallFrame &F, DecodedCall &D) {
         // Only the low 16 bits of the argument are shown.
         D.Text = "RecordControl(" + HexText(F.Arg(0) & 0xFFFF) + ")";
         D.Finish = StatusOnly;
       }},
      {"GetRecord",
       [](CallFrame &F, DecodedCall &D) {
         // The record's kind and index are each masked to one byte. The text is left open here;
         // Finish adds the record and then the closing parenthesis, so the status falls outside
         // it, e.g. "GetRecord(1, 0 -> record 0x5000 handle 0x2) -> EFI_SUCCESS".
         uint64_t Kind = F.Arg(0) & 0xFF, Index = F.Arg(1) & 0xFF, RecordOut = F.Arg(2);
         // As boardsim writes it: the record handed out inside the parentheses.
         D.Text = "GetRecord(" + Decimal(Kind) + ", " + Decimal(Index);
         D.Finish = [RecordOut](CallFrame &At) {
           CallResult R;
           if (Succeeded(At) && RecordOut) {
             uint64_t Record = At.Pointer(RecordOut);
             R.Text += " -> record " + At.Hex(Record);
             if (Record) R.Text += " handle " + HexText(At.Read(Record + BOARD_RECORD_HANDLE_OFFSET, 2));
           }
           R.Text += ")" + StatusOnly(At).Text;
           return R;
         };
       }},
  };
  return Known;
}

}  // namespace

// Offsets are rescaled from x64 by slot index: a member 8*k bytes past the header sits
// PointerSize*k bytes past it. E.g. EFI_BOOT_SERVICES has a 24-byte header, and RestoreTPL at 32
// on x64 is slot 1, so it lands at 28 on IA-32. Unknown kinds, and x64-only tables asked for
// another width, give an empty list.
std::vector<InterfaceMember> InterfaceMembers(const std::string &Kind, unsigned PointerSize) {
  // The PCD PPI is the PCD protocol's table.
  auto It = Layouts().find(Kind == "gPcdPpiGuid" ? std::string("gPcdProtocolGuid") : Kind);
  if (It == Layouts().end()) return {};
  const Layout &L = It->second;
  if (L.X64Only && PointerSize != 8) return {};
  std::vector<InterfaceMember> Members;
  for (const Slot &S : L.Slots) {
    uint64_t Offset = L.X64Only ? S.Offset64 : L.Header + (S.Offset64 - L.Header) / 8 * PointerSize;
    Members.push_back({S.Name, Offset});
  }
  return Members;
}

// The error bit is the top bit of the pointer width. Codes 1 to 27 under it have names, as do
// warnings 0 to 5 without it; anything else is shown in hex. E.g. on IA-32, 0x8000000E gives
// EFI_NOT_FOUND, while 0x80000000 alone gives "0x80000000".
std::string StatusName(uint64_t Status, unsigned PointerSize) {
  const uint64_t Error = PointerSize == 4 ? 0x80000000ull : 0x8000000000000000ull;
  static const char *Errors[] = {nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
                                 "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR",
                                 "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",
                                 "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
                                 "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT",
                                 "EFI_NOT_STARTED", "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR",
                                 "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR", "EFI_INCOMPATIBLE_VERSION",
                                 "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR"};
  static const char *Warnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                   "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL", "EFI_WARN_STALE_DATA"};
  // On IA-32 the upper half of RAX is not part of the status, so it is dropped before the test.
  if (PointerSize == 4) Status &= 0xFFFFFFFF;
  if (Status & Error) {
    uint64_t Code = Status & ~Error;
    if (Code > 0 && Code < sizeof Errors / sizeof Errors[0]) return Errors[Code];
  } else if (Status < sizeof Warnings / sizeof Warnings[0]) {
    return Warnings[Status];
  }
  return HexText(Status);
}

// Looks only at the top bit of the width, so warnings and unknown non-error values count as
// success.
bool StatusIsError(uint64_t Status, unsigned PointerSize) {
  return PointerSize == 4 ? (Status & 0x80000000ull) != 0 : (Status >> 63) != 0;
}

// On IA-32, arguments lie on the stack above the 4-byte return address, one 4-byte slot each, so
// Arg(2) reads RSP+12. On x64 the first four are in RCX, RDX, R8 and R9. Later ones lie above the
// return address and 32 bytes of home slots, so Arg(4) reads RSP+40. Both assume RSP still points
// at the return address, as it does at the call's entry.
uint64_t CallFrame::Arg(unsigned Index) {
  if (mIs32) return mStub.ReadPointer(mRegs[Rsp] + 4 + 4ull * Index, 4);
  static const int InRegisters[] = {Rcx, Rdx, R8, R9};
  if (Index < 4) return mRegs[InRegisters[Index]];
  // Above the return address and the four registers' home slots.
  return mStub.ReadPointer(mRegs[Rsp] + 8 + 8ull * Index, 8);
}

// On IA-32 a 64-bit argument fills two 4-byte slots from where Arg(Index) would read, so it is
// read as 8 bytes from there, and the next argument is at Index+2.
uint64_t CallFrame::Arg64(unsigned Index) {
  if (!mIs32) return Arg(Index);
  return mStub.ReadPointer(mRegs[Rsp] + 4 + 4ull * Index, 8);
}

// Pointer reads one pointer of the frame's width; Read reads Width bytes. Both go through the gdb
// stub.
uint64_t CallFrame::Pointer(uint64_t Address) { return mStub.ReadPointer(Address, PointerSize()); }
uint64_t CallFrame::Read(uint64_t Address, unsigned Width) { return mStub.ReadPointer(Address, Width); }

// Shows a known GUID's name from the image tools' table, otherwise its text form. A null address
// gives "NULL" without reading memory.
std::string CallFrame::Guid(uint64_t Address) {
  if (Address == 0) return "NULL";
  std::vector<uint8_t> Bytes = mStub.ReadMemory(Address, 16);
  imagetools::fv::Guid G = imagetools::fv::Guid::At(Bytes, 0);
  std::string Name = imagetools::fv::GuidName(G);
  return Name.empty() ? G.Text() : Name;
}

// Reads 128 bytes, so at most 64 UTF-16 characters are shown. It stops at a zero character, and
// anything outside printable ASCII becomes '?'.
std::string CallFrame::Wide(uint64_t Address) {
  if (Address == 0) return "NULL";
  std::vector<uint8_t> Bytes = mStub.ReadMemory(Address, 128);
  std::string Text = "\"";
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    unsigned C = Bytes[I] | Bytes[I + 1] << 8;
    if (C == 0) break;
    Text += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
  }
  return Text + "\"";
}

// The same for one-byte characters, with at most 64 read.
std::string CallFrame::Ascii(uint64_t Address) {
  if (Address == 0) return "NULL";
  std::vector<uint8_t> Bytes = mStub.ReadMemory(Address, 64);
  std::string Text = "\"";
  for (uint8_t C : Bytes) {
    if (C == 0) break;
    Text += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
  }
  return Text + "\"";
}

// Zero shows as NULL, so null pointers among the arguments read as such.
std::string CallFrame::Hex(uint64_t Value) { return Value == 0 ? "NULL" : HexText(Value); }

// NameCode, when set, chooses the text for a code address; otherwise the address is shown in plain
// hex.
std::string CallFrame::Code(uint64_t Address) {
  if (Address == 0) return "NULL";
  return NameCode ? NameCode(Address) : HexText(Address);
}

// IA-32 returns 32 bits in EAX, so the upper half of RAX is dropped. Result64 joins EDX and EAX,
// the pair IA-32 uses for 64-bit results.
uint64_t CallFrame::Result() const { return mIs32 ? mRegs[Rax] & 0xFFFFFFFF : mRegs[Rax]; }
uint64_t CallFrame::Result64() const {
  return mIs32 ? (mRegs[Rdx] & 0xFFFFFFFF) << 32 | (mRegs[Rax] & 0xFFFFFFFF) : mRegs[Rax];
}

// A name without a decoder still gets a trace line: its first four argument slots in hex, then the
// status at return. On IA-32, a 64-bit argument therefore shows as two separate slots.
DecodedCall DecodeCall(const std::string &Name, CallFrame &Frame) {
  DecodedCall D;
  D.What = Name;
  auto It = Decoders().find(Name);
  if (It != Decoders().end()) {
    It->second(Frame, D);
    return D;
  }
  // Unknown services: the first four argument slots.
  D.Text = Name + "(" + Frame.Hex(Frame.Arg(0)) + ", " + Frame.Hex(Frame.Arg(1)) + ", " + Frame.Hex(Frame.Arg(2)) +
           ", " + Frame.Hex(Frame.Arg(3)) + ")";
  D.Finish = StatusOnly;
  return D;
}

}  // namespace probe
