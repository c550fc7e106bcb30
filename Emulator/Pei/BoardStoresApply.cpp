/*
 * Fills a Firmware's PCD store, variable store and service gate from a Scenario. Each PCD is
 * declared with its scenario value, or with the address of a freshly carved 4 KiB buffer when it
 * is a communication buffer; each variable is set under its vendor GUID; then each fault is added
 * to the gate.
 */
#include <cstring>

#include "Firmware/Firmware.h"
#include "Pei/BoardStores.h"

namespace emu {

void ApplyBoardStores(Firmware &F, const Scenario &S) {
  for (const auto &[Token, Entry] : S.Pcds) {
    uint64_t Value = Entry.Value;
    if (Entry.CommBuffer) {
      // The scenario's value is replaced by the address of a 4096-byte, 16-aligned arena block.
      Value = reinterpret_cast<uint64_t>(F.Arena().Carve(4096, 16, "communication buffer of PCD " + std::to_string(Token)));
    }
    F.Pcds().Declare(Token, Entry.Type, Value);
  }
  for (const VariableSpec &V : S.Variables) {
    EFI_GUID Vendor;
    static_assert(sizeof(Vendor) == sizeof(V.VendorGuid.Bytes));
    // The GUID's bytes are copied as they are; the static_assert keeps the sizes equal.
    std::memcpy(&Vendor, V.VendorGuid.Bytes.data(), sizeof(Vendor));
    F.Variables().Set(V.Name, Vendor, V.Attributes, V.Data);
  }
  AddFaults(F, S.Faults);
}

void AddFaults(Firmware &F, const std::vector<FaultSpec> &Faults) {
  for (const FaultSpec &Fault : Faults) {
    // A fault with no caller gets an empty caller string.
    F.Services().AddFault({Fault.Service, Fault.Call, static_cast<EFI_STATUS>(Fault.Status), Fault.Caller.value_or("")});
  }
}

}  // namespace emu
