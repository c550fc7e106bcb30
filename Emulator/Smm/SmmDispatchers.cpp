// The sleep-state and power-button child dispatchers, and the SMIs raised from outside that they
// turn into handler calls.
#include <cstring>
#include <stdexcept>

#include "Firmware/ServiceThunk.h"
#include "Smm/SmmFace.h"

namespace emu {

namespace {

// The thunks ignore This, so they find the live face through SmmFace::Current. A call with no face
// alive throws.
SmmFace &Face() {
  SmmFace *F = SmmFace::Current();
  if (F == nullptr) {
    throw std::logic_error("an SMM dispatcher was called with no SMM face alive");
  }
  return *F;
}

EFI_STATUS EFIAPI SxRegisterThunk(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                  CONST EFI_SMM_SX_REGISTER_CONTEXT *Context, EFI_HANDLE *DispatchHandle) {
  (void)This;
  // EMU_CALLER is passed as the return address from which the service call names the caller.
  return Face().Register(SmiDispatcher::Sx, Handler, Context, DispatchHandle, EMU_CALLER);
}

EFI_STATUS EFIAPI SxUnRegisterThunk(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_HANDLE DispatchHandle) {
  (void)This;
  return Face().UnRegister(SmiDispatcher::Sx, DispatchHandle, EMU_CALLER);
}

EFI_STATUS EFIAPI PowerButtonRegisterThunk(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                           EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                           EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *Context,
                                           EFI_HANDLE *DispatchHandle) {
  (void)This;
  return Face().Register(SmiDispatcher::PowerButton, Handler, Context, DispatchHandle, EMU_CALLER);
}

EFI_STATUS EFIAPI PowerButtonUnRegisterThunk(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                             EFI_HANDLE DispatchHandle) {
  (void)This;
  return Face().UnRegister(SmiDispatcher::PowerButton, DispatchHandle, EMU_CALLER);
}

const char *DispatcherName(SmiDispatcher Dispatcher) {
  // These names are what the service layer records and what fault rules match; both appear in
  // FaultableServices.
  return Dispatcher == SmiDispatcher::Sx ? "SxRegister" : "PowerButtonRegister";
}

// Whether a registration answers the SMI.
bool Answers(const SmiRegistration &R, SmiKind Smi) {
  // Registrations that failed or were unregistered never answer.
  if (!R.Active) return false;
  switch (Smi) {
    // Only an Sx registration for SxS5 in SxEntry answers S5. For example, an S3-entry or S5-exit
    // registration is skipped.
    case SmiKind::S5: return R.Dispatcher == SmiDispatcher::Sx && R.SxType == SxS5 && R.Phase == SxEntry;
    case SmiKind::PowerButton:
      return R.Dispatcher == SmiDispatcher::PowerButton && R.Phase == EfiPowerButtonEntry;
  }
  return false;
}

}  // namespace

// Both protocol tables are carved from the firmware's low-memory arena with 16-byte alignment, and
// their function pointers are set to the thunks above.
void SmmFace::BuildDispatchers() {
  LowMemory &Arena = mFirmware.Arena();
  mSxDispatch = static_cast<EFI_SMM_SX_DISPATCH2_PROTOCOL *>(
      Arena.Carve(sizeof(EFI_SMM_SX_DISPATCH2_PROTOCOL), 16, "Sx dispatcher"));
  mSxDispatch->Register = SxRegisterThunk;
  mSxDispatch->UnRegister = SxUnRegisterThunk;
  mPowerButtonDispatch = static_cast<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *>(
      Arena.Carve(sizeof(EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL), 16, "power-button dispatcher"));
  mPowerButtonDispatch->Register = PowerButtonRegisterThunk;
  mPowerButtonDispatch->UnRegister = PowerButtonUnRegisterThunk;
}

EFI_STATUS SmmFace::Register(SmiDispatcher Dispatcher, EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const VOID *Context,
                             EFI_HANDLE *DispatchHandle, const void *ReturnAddress) {
  // Entering the service first means every call, even an invalid one, goes through the service
  // layer's recording and fault injection.
  ServiceCall Call = mFirmware.Services().Enter(DispatcherName(Dispatcher), ReturnAddress);
  SmiRegistration R;
  R.Dispatcher = Dispatcher;
  R.Caller = Call.Caller();
  R.Handler = Handler != nullptr ? mFirmware.Images().Describe(reinterpret_cast<const void *>(Handler)) : "NULL";
  R.HandlerRef = mFirmware.Images().Capture(reinterpret_cast<const void *>(Handler));
  R.ContextGiven = Context != nullptr;
  // The copy size depends on the dispatcher, because the two context types differ in size.
  const size_t ContextSize = Dispatcher == SmiDispatcher::Sx ? sizeof(EFI_SMM_SX_REGISTER_CONTEXT)
                                                             : sizeof(EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT);
  // The context is read before validation, so a rejected call still records what it asked for.
  if (Context != nullptr) {
    if (Dispatcher == SmiDispatcher::Sx) {
      const auto *Sx = static_cast<const EFI_SMM_SX_REGISTER_CONTEXT *>(Context);
      R.SxType = Sx->Type;
      R.Phase = Sx->Phase;
    } else {
      R.Phase = static_cast<const EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *>(Context)->Phase;
    }
  }
  const std::string Args = R.Handler + ", " + (Context != nullptr ? R.Describe() : std::string("NULL context"));

  // Every outcome pushes R. Finish captures R by reference, so on success the context copy, the
  // handle and Active set below are included.
  auto Finish = [&](EFI_STATUS Status, const std::string &Result = {}) {
    R.Status = Call.Outcome(Status);
    mRegistrations.push_back(R);
    return Call.Finish(Status, Args, Result);
  };
  // An injected fault returns before the parameter checks; the recorded registration stays
  // inactive.
  if (Call.Fault()) {
    return Finish(*Call.Fault());
  }
  if (Handler == nullptr || Context == nullptr || DispatchHandle == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // For example, an Sx type equal to EfiMaximumSleepType fails the check.
  const bool Valid = Dispatcher == SmiDispatcher::Sx ? R.SxType < EfiMaximumSleepType && R.Phase < EfiMaximumPhase
                                                      : R.Phase < EfiPowerButtonMax;
  if (!Valid) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // The dispatcher keeps its own copy: the caller's context may live on its stack.
  R.Context = mFirmware.Arena().Carve(ContextSize, 8, "SMI register context");
  std::memcpy(R.Context, Context, ContextSize);
  // The handle is an arena token, not a pointer to the record; UnRegister matches it by value.
  R.DispatchHandle = mFirmware.Arena().NewToken(0x48494D53);  // "SMIH"
  R.Active = true;
  *DispatchHandle = R.DispatchHandle;
  return Finish(EFI_SUCCESS, "handle " + PointerText(R.DispatchHandle));
}

EFI_STATUS SmmFace::UnRegister(SmiDispatcher Dispatcher, EFI_HANDLE DispatchHandle, const void *ReturnAddress) {
  ServiceCall Call = mFirmware.Services().Enter(
      Dispatcher == SmiDispatcher::Sx ? "SxUnRegister" : "PowerButtonUnRegister", ReturnAddress);
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), PointerText(DispatchHandle));
  }
  // A handle only unregisters with the dispatcher that issued it. The record stays in the vector
  // with Active cleared, so the indices in SmiDispatch stay valid.
  for (SmiRegistration &R : mRegistrations) {
    if (R.Active && R.Dispatcher == Dispatcher && R.DispatchHandle == DispatchHandle) {
      R.Active = false;
      return Call.Finish(EFI_SUCCESS, PointerText(DispatchHandle));
    }
  }
  // An unknown handle, or one already unregistered, lands here.
  return Call.Finish(EFI_INVALID_PARAMETER, PointerText(DispatchHandle));
}

std::vector<SmiDispatch> SmmFace::RaiseSmi(SmiKind Smi) {
  mFirmware.GetTrace().Add({.Kind = EventKind::Phase, .Who = "smm", .What = "smi",
                            .Text = std::string("SMI: ") + SmmSmiName(Smi)});
  std::vector<SmiDispatch> Calls;
  // The size is re-read on each pass, so a registration a handler adds during this raise is
  // reached in the same raise if it answers.
  for (size_t Index = 0; Index < mRegistrations.size(); Index++) {
    // A copy: a handler may register more handlers while it runs.
    const SmiRegistration R = mRegistrations[Index];
    if (!Answers(R, Smi)) continue;
    SmiDispatch D;
    D.Smi = Smi;
    D.Registration = Index;
    mFirmware.Run([&] {
      // CheckCall refuses a handler whose image is unloaded. Called then stays false and Status
      // keeps its default.
      if (!mFirmware.Images().CheckCall(R.HandlerRef, std::string("SMI handler for ") + SmmSmiName(Smi))) return;
      mFirmware.GetTrace().Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(R.DispatchHandle),
                                .Who = R.Caller, .What = "smi-handler",
                                .Text = std::string("SMI ") + SmmSmiName(Smi) + ": " + R.Handler});
      auto Handler = reinterpret_cast<EFI_SMM_HANDLER_ENTRY_POINT2>(const_cast<void *>(R.HandlerRef.Address));
      // The handler gets the face's copy of the context, with null CommBuffer and CommBufferSize.
      D.Status = Handler(R.DispatchHandle, R.Context, nullptr, nullptr);
      D.Called = true;
    });
    // Only handlers that actually ran get a return event.
    if (D.Called) {
      mFirmware.GetTrace().Add({.Kind = EventKind::Fact, .Value = D.Status, .Who = R.Caller, .What = "smi-handler-return",
                                .Text = R.Handler + " returned " + StatusName(D.Status)});
    }
    // Refused calls are recorded too, with Called false.
    Calls.push_back(D);
    mDispatches.push_back(D);
  }
  return Calls;
}

}  // namespace emu
