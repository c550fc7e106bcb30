// Helpers for the EFIAPI thunks that fill the firmware's service tables. A thunk names its caller
// by its return address, opens the call at the service gate (which may fault it), does the work
// on the current boot, and traces the result.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"

// The return address of the thunk that expands this: the caller's code.
#define EMU_CALLER __builtin_return_address(0)

namespace emu {

inline std::string PointerText(const void *Pointer) {
  return Pointer == nullptr ? std::string("NULL") : Hex(reinterpret_cast<uint64_t>(Pointer));
}

// A service name usable as a template argument, so each stub slot gets its own function that
// knows which service it stands for.
template <size_t N>
struct ServiceName {
  constexpr ServiceName(const char (&Text)[N]) { std::copy_n(Text, N, Name); }
  char Name[N];
};

// The stub for a service this emulator does not provide: it is counted, may be faulted, traces
// "unsupported <Kind> <Name>" and returns EFI_UNSUPPORTED. Callers pass their arguments anyway;
// under the UEFI calling convention the caller owns its argument space, so ignoring them is safe.
template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedBootService() {
  return Firmware::Current().Unsupported("boot service", Name.Name, EMU_CALLER);
}

template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedRuntimeService() {
  return Firmware::Current().Unsupported("runtime service", Name.Name, EMU_CALLER);
}

// Puts a stub into a table slot of another signature. The detour through a plain function
// pointer type states that the mismatch is intended.
template <typename Slot, typename Function>
void FillSlot(Slot &S, Function *F) {
  S = reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(F));
}

}  // namespace emu
