/*
 * Implements the PCD_PPI services as thunks that find the boot through Firmware::Current(), open a
 * traced ServiceCall on its gate, forward to the PCD store with the call's caller, and close the
 * call with the token and the result as text. The getters never consult Call.Fault(); the setters
 * check it first and, when a fault is injected, return its status without touching the store.
 * BuildPcdPpi carves the table in the arena, fills the supported slots with these thunks and every
 * other slot with a named UnsupportedPcdService stub, then refuses a table with a null slot.
 */
#include "Pei/PcdPpi.h"

#include <stdexcept>

#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

std::string Token(UINTN TokenNumber) { return std::to_string(TokenNumber); }

// Name is the traced service name and Type selects the typed lookup. The full 64-bit value is
// traced and returned, and each wrapper narrows it: Get8 casts it to UINT8.
template <ServiceName Name, PcdType Type>
uint64_t Get(UINTN TokenNumber, const void *ReturnAddress) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter(Name.Name, ReturnAddress, false);
  const uint64_t Value = F.Pcds().Get(TokenNumber, Type, Call.Caller());
  Call.FinishVoid(Token(TokenNumber), Hex(Value));
  return Value;
}

// Every width is traced as "PcdSet", so one fault rule covers all setters. The argument text, with
// token, value and type name, is built before the fault check so a faulted call is traced with it
// too.
template <PcdType Type>
EFI_STATUS Set(UINTN TokenNumber, uint64_t Value, const void *ReturnAddress) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("PcdSet", ReturnAddress);
  const std::string Args = Token(TokenNumber) + ", " + Hex(Value) + " (" + PcdTypeName(Type) + ")";
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  return Call.Finish(F.Pcds().Set(TokenNumber, Type, Value, Call.Caller()), Args);
}

UINT8 EFIAPI Get8(UINTN T) { return (UINT8)Get<"PcdGet8", PcdType::U8>(T, EMU_CALLER); }
UINT16 EFIAPI Get16(UINTN T) { return (UINT16)Get<"PcdGet16", PcdType::U16>(T, EMU_CALLER); }
UINT32 EFIAPI Get32(UINTN T) { return (UINT32)Get<"PcdGet32", PcdType::U32>(T, EMU_CALLER); }
UINT64 EFIAPI Get64(UINTN T) { return Get<"PcdGet64", PcdType::U64>(T, EMU_CALLER); }
BOOLEAN EFIAPI GetBool(UINTN T) { return (BOOLEAN)Get<"PcdGetBool", PcdType::Bool>(T, EMU_CALLER); }

VOID *EFIAPI GetPtr(UINTN TokenNumber) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("PcdGetPtr", EMU_CALLER, false);
  VOID *Pointer = F.Pcds().GetPtr(TokenNumber, Call.Caller());
  Call.FinishVoid(Token(TokenNumber), PointerText(Pointer));
  return Pointer;
}

UINTN EFIAPI GetSize(UINTN TokenNumber) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("PcdGetSize", EMU_CALLER, false);
  const uint64_t Size = F.Pcds().GetSize(TokenNumber, Call.Caller());
  Call.FinishVoid(Token(TokenNumber), std::to_string(Size));
  return Size;
}

EFI_STATUS EFIAPI Set8(UINTN T, UINT8 V) { return Set<PcdType::U8>(T, V, EMU_CALLER); }
EFI_STATUS EFIAPI Set16(UINTN T, UINT16 V) { return Set<PcdType::U16>(T, V, EMU_CALLER); }
EFI_STATUS EFIAPI Set32(UINTN T, UINT32 V) { return Set<PcdType::U32>(T, V, EMU_CALLER); }
EFI_STATUS EFIAPI Set64(UINTN T, UINT64 V) { return Set<PcdType::U64>(T, V, EMU_CALLER); }
// The BOOLEAN is widened to uint64_t and stored as the Bool type.
EFI_STATUS EFIAPI SetBool(UINTN T, BOOLEAN V) { return Set<PcdType::Bool>(T, V, EMU_CALLER); }

EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("PcdSet", EMU_CALLER);
  // A null SizeOfBuffer is shown as "NULL" rather than read; the store receives the pointer
  // itself.
  const std::string Args =
      Token(TokenNumber) + ", " + (SizeOfBuffer != nullptr ? std::to_string(*SizeOfBuffer) : "NULL") + " bytes";
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  return Call.Finish(F.Pcds().SetPtr(TokenNumber, SizeOfBuffer, Buffer, Call.Caller()), Args);
}

// Each stub is named by its template argument and returns whatever Firmware::Unsupported returns
// for that name.
template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedPcdService() {
  return Firmware::Current().Unsupported("PCD service", Name.Name, EMU_CALLER);
}

}  // namespace

PCD_PPI *BuildPcdPpi(Firmware &F) {
  auto *T = static_cast<PCD_PPI *>(F.Arena().Carve(sizeof(PCD_PPI), 16, "PCD services"));
  FillSlot(T->SetSku, UnsupportedPcdService<"PcdSetSku">);
  T->Get8 = Get8;
  T->Get16 = Get16;
  T->Get32 = Get32;
  T->Get64 = Get64;
  T->GetPtr = GetPtr;
  T->GetBool = GetBool;
  T->GetSize = GetSize;
  FillSlot(T->Get8Ex, UnsupportedPcdService<"PcdGet8Ex">);
  FillSlot(T->Get16Ex, UnsupportedPcdService<"PcdGet16Ex">);
  FillSlot(T->Get32Ex, UnsupportedPcdService<"PcdGet32Ex">);
  FillSlot(T->Get64Ex, UnsupportedPcdService<"PcdGet64Ex">);
  FillSlot(T->GetPtrEx, UnsupportedPcdService<"PcdGetPtrEx">);
  FillSlot(T->GetBoolEx, UnsupportedPcdService<"PcdGetBoolEx">);
  FillSlot(T->GetSizeEx, UnsupportedPcdService<"PcdGetSizeEx">);
  T->Set8 = Set8;
  T->Set16 = Set16;
  T->Set32 = Set32;
  T->Set64 = Set64;
  T->SetPtr = SetPtr;
  T->SetBool = SetBool;
  FillSlot(T->Set8Ex, UnsupportedPcdService<"PcdSet8Ex">);
  FillSlot(T->Set16Ex, UnsupportedPcdService<"PcdSet16Ex">);
  FillSlot(T->Set32Ex, UnsupportedPcdService<"PcdSet32Ex">);
  FillSlot(T->Set64Ex, UnsupportedPcdService<"PcdSet64Ex">);
  FillSlot(T->SetPtrEx, UnsupportedPcdService<"PcdSetPtrEx">);
  FillSlot(T->SetBoolEx, UnsupportedPcdService<"PcdSetBoolEx">);
  FillSlot(T->CallbackOnSet, UnsupportedPcdService<"PcdCallbackOnSet">);
  FillSlot(T->CancelCallback, UnsupportedPcdService<"PcdCancelCallback">);
  FillSlot(T->GetNextToken, UnsupportedPcdService<"PcdGetNextToken">);
  FillSlot(T->GetNextTokenSpace, UnsupportedPcdService<"PcdGetNextTokenSpace">);
  // Treats the table as an array of pointer-sized slots and throws if any is null, so an empty
  // slot is reported when the table is built rather than when firmware calls it.
  const auto *Slots = reinterpret_cast<VOID *const *>(T);
  for (size_t Index = 0; Index < sizeof(PCD_PPI) / sizeof(VOID *); Index++) {
    if (Slots[Index] == nullptr) {
      throw std::logic_error("PCD services table has an empty slot");
    }
  }
  return T;
}

}  // namespace emu
