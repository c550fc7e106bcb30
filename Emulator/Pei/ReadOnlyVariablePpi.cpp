/*
 * Builds the read-only variable PPI in the firmware arena. GetVariable is routed to the boot's
 * variable store, and NextVariableName is filled with a traced unsupported stub. Each GetVariable
 * call first enters the service gate as "PeiGetVariable", so a planned fault returns before the
 * store is touched.
 */
#include "Pei/ReadOnlyVariablePpi.h"

#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

EFI_STATUS EFIAPI GetVariableThunk(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *VariableName,
                                   CONST EFI_GUID *VariableGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("PeiGetVariable", EMU_CALLER);
  // The arguments are built before the fault check so that a faulted call is traced with the same
  // text. A NULL DataSize is printed as NULL rather than read.
  const std::string Args = "\"" + WideText(VariableName, VariableNameLimit) + "\", " + GuidName(VariableGuid) +
                           ", size " + (DataSize != nullptr ? std::to_string(*DataSize) : std::string("NULL"));
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const EFI_STATUS Status = F.Variables().Get(VariableName, VariableGuid, Attributes, DataSize, Data);
  // The result size is traced only after EFI_SUCCESS or EFI_BUFFER_TOO_SMALL; any other status
  // leaves *DataSize unread here.
  const bool SizeWritten = Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
  return Call.Finish(Status, Args, SizeWritten ? "size " + std::to_string(*DataSize) : "");
}

EFI_STATUS EFIAPI NextVariableNameThunk() {
  return Firmware::Current().Unsupported("PEI variable service", "NextVariableName", EMU_CALLER);
}

}  // namespace

EFI_PEI_READ_ONLY_VARIABLE2_PPI *BuildReadOnlyVariablePpi(Firmware &F) {
  auto *Ppi = static_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(
      F.Arena().Carve(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI), 16, "read-only variable PPI"));
  Ppi->GetVariable = GetVariableThunk;
  FillSlot(Ppi->NextVariableName, NextVariableNameThunk);
  return Ppi;
}

}  // namespace emu
