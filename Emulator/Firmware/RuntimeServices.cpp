// The runtime-services table: GetVariable over the boot's variable store, and a named stub in
// every other slot.
#include <stdexcept>

#include "Firmware/Firmware.h"
#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

// Builds the argument text, then asks the service gate for an injected fault, which returns its
// status without reaching the variable store, so Attributes, DataSize and Data are left untouched.
// Otherwise the store does the lookup and its status comes back unchanged. The result text carries
// the size only after EFI_SUCCESS or EFI_BUFFER_TOO_SMALL; a one-byte variable read with Size 1
// traces "size 1".
EFI_STATUS EFIAPI GetVariableThunk(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.EnterService("GetVariable", EMU_CALLER);
  // The arguments are formatted before the fault check, so a faulted call and a real one are
  // traced with the same text; a null DataSize prints as NULL.
  const std::string Args = "\"" + WideText(VariableName, VariableNameLimit) + "\", " + GuidName(VendorGuid) +
                           ", size " + (DataSize != nullptr ? std::to_string(*DataSize) : std::string("NULL"));
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data);
  const bool SizeWritten = Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
  return Call.Finish(Status, Args, SizeWritten ? "size " + std::to_string(*DataSize) : "");
}

}  // namespace

// Carves the table from the arena with 16-byte alignment. Every slot except GetVariable gets a
// stub that knows its own service name.
void Firmware::BuildRuntimeServices() {
  auto *Rt = static_cast<EFI_RUNTIME_SERVICES *>(mArena->Carve(sizeof(EFI_RUNTIME_SERVICES), 16, "runtime services"));
  Rt->Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Rt->Hdr.Revision = EFI_RUNTIME_SERVICES_REVISION;
  Rt->Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  FillSlot(Rt->GetTime, UnsupportedRuntimeService<"GetTime">);
  FillSlot(Rt->SetTime, UnsupportedRuntimeService<"SetTime">);
  FillSlot(Rt->GetWakeupTime, UnsupportedRuntimeService<"GetWakeupTime">);
  FillSlot(Rt->SetWakeupTime, UnsupportedRuntimeService<"SetWakeupTime">);
  FillSlot(Rt->SetVirtualAddressMap, UnsupportedRuntimeService<"SetVirtualAddressMap">);
  FillSlot(Rt->ConvertPointer, UnsupportedRuntimeService<"ConvertPointer">);
  // GetVariableThunk already has the slot's exact signature, so it is assigned directly rather
  // than cast through FillSlot.
  Rt->GetVariable = GetVariableThunk;
  FillSlot(Rt->GetNextVariableName, UnsupportedRuntimeService<"GetNextVariableName">);
  FillSlot(Rt->SetVariable, UnsupportedRuntimeService<"SetVariable">);
  FillSlot(Rt->GetNextHighMonotonicCount, UnsupportedRuntimeService<"GetNextHighMonotonicCount">);
  FillSlot(Rt->ResetSystem, UnsupportedRuntimeService<"ResetSystem">);
  FillSlot(Rt->UpdateCapsule, UnsupportedRuntimeService<"UpdateCapsule">);
  FillSlot(Rt->QueryCapsuleCapabilities, UnsupportedRuntimeService<"QueryCapsuleCapabilities">);
  FillSlot(Rt->QueryVariableInfo, UnsupportedRuntimeService<"QueryVariableInfo">);

  // Guards against a slot added to the table but left unassigned here.
  if (!EverySlotFilled(*Rt)) {
    throw std::logic_error("runtime-services table has an empty slot");
  }
  // Computed last, after every header field and slot is written, since any later write to the
  // table would leave the checksum stale.
  Rt->Hdr.CRC32 = Crc32(Rt, sizeof(EFI_RUNTIME_SERVICES));
  mRuntimeServices = Rt;
}

}  // namespace emu
