// What the SMM face records of its child dispatchers: each Register call, and each handler call
// for a raised SMI.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Firmware/Images.h"
#include "Scenario/Scenario.h"
#include "Uefi.h"

namespace emu {

// "S5 entry", "power button"
const char *SmmSmiName(SmiKind Smi);

// Which child dispatcher a registration was made with.
enum class SmiDispatcher : uint8_t { Sx, PowerButton };

// One Register call on a child dispatcher, successful or not.
struct SmiRegistration {
  SmiDispatcher Dispatcher = SmiDispatcher::Sx;
  std::string Caller;               // image that called Register
  std::string Handler;              // the handler as the caller named it ("PlatformSmm+0x1a30")
  CodeRef HandlerRef;               // the handler, refused once its image is unloaded
  uint32_t SxType = 0;              // Sx: EFI_SLEEP_TYPE
  uint32_t Phase = 0;               // Sx: EFI_SLEEP_PHASE; power button: EFI_POWER_BUTTON_PHASE
  bool ContextGiven = false;        // a register context was passed
  EFI_STATUS Status = EFI_SUCCESS;  // what Register returned
  EFI_HANDLE DispatchHandle = nullptr;  // the handle handed out (successful calls only)
  bool Active = false;              // registered and not unregistered
  VOID *Context = nullptr;          // the face's copy of the context, passed to the handler
  // "S5 entry", "S3 exit", "power button entry"
  std::string Describe() const;
};

// One handler call for a raised SMI.
struct SmiDispatch {
  SmiKind Smi = SmiKind::S5;
  size_t Registration = 0;          // index into the face's registrations
  EFI_STATUS Status = EFI_SUCCESS;
  bool Called = false;              // false: refused (the handler's image is gone)
};

}  // namespace emu
