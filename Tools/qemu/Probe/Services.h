// The firmware services as the debugger sees them: where each member of a service table or
// interface lies (from the project's own definitions of the UEFI and PI tables), and how a call's
// arguments and results read, in the words boardsim's trace uses, so that the two can be compared.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GdbStub.h"

namespace probe {

// An interface whose members the debugger names: a service table or a protocol or PPI.
struct InterfaceMember {
  std::string Name;     // the name a call is recorded under ("LocateProtocol", "PcdGet32", "PcdSet")
  uint64_t Offset = 0;  // of the member's function pointer, for the processor's pointer size
};
// Kind: "EFI_BOOT_SERVICES", "EFI_RUNTIME_SERVICES", "EFI_PEI_SERVICES", "EFI_SMM_SYSTEM_TABLE2", or
// the name of a protocol or PPI GUID ("gPcdProtocolGuid"). Empty when the debugger does not know it.
std::vector<InterfaceMember> InterfaceMembers(const std::string &Kind, unsigned PointerSize);

std::string StatusName(uint64_t Status, unsigned PointerSize);
bool StatusIsError(uint64_t Status, unsigned PointerSize);

// The processor state at a service's first instruction, and what the call's arguments point to.
class CallFrame {
 public:
  CallFrame(GdbStub &Stub, const Registers &Regs, bool Is32) : mStub(Stub), mRegs(Regs), mIs32(Is32) {}
  uint64_t Arg(unsigned Index);    // the Index-th argument (x64: RCX, RDX, R8, R9, then the stack; IA-32: stack slots)
  uint64_t Arg64(unsigned Index);  // a 64-bit argument (IA-32: two stack slots from Index)
  uint64_t Pointer(uint64_t Address);
  uint64_t Read(uint64_t Address, unsigned Width);
  std::string Guid(uint64_t Address);   // name or GUID text, "NULL"
  std::string Wide(uint64_t Address);   // "\"Setup\""
  std::string Ascii(uint64_t Address);  // "\"Setup\""
  std::string Hex(uint64_t Value);      // "0x1f", "NULL" for 0
  std::string Code(uint64_t Address);   // a function: named by the probe ("PlatformDxe:OnReadyToBoot")
  uint64_t Result() const;              // the return value at the return address (IA-32 UINT64: EDX:EAX)
  uint64_t Result64() const;
  bool Is32() const { return mIs32; }
  unsigned PointerSize() const { return mIs32 ? 4 : 8; }
  const Registers &Regs() const { return mRegs; }
  GdbStub &Stub() { return mStub; }
  std::function<std::string(uint64_t)> NameCode;  // set by the probe

 private:
  GdbStub &mStub;
  Registers mRegs;
  bool mIs32;
};

// Something a call hands to the firmware that the firmware calls back later.
struct CallbackGrant {
  uint64_t Address = 0;
  std::string Label;  // "notify for gEfiPeiSmbus2PpiGuid", "notify at TPL 8", "member 4 of gBoardServicesProtocolGuid"
};
// An interface a call brought back, for the debugger to name its members.
struct InterfaceGrant {
  std::string Kind;
  uint64_t Address = 0;
};
struct CallResult {
  std::string Text;  // " -> EFI_SUCCESS, 0x1f6e0000"
  std::optional<InterfaceGrant> Interface;
  std::vector<uint8_t> Data;  // raw output worth keeping (SMRAM descriptors of GetCapabilities)
};
struct DecodedCall {
  std::string What;  // the service's name in the trace
  std::string Text;  // "LocateProtocol(gPcdProtocolGuid)"
  std::vector<CallbackGrant> Callbacks;
  std::vector<InterfaceGrant> Published;  // interfaces the caller installs (members become callbacks)
  std::vector<std::string> Facts;         // what the call hands over, worth a line of its own
  std::function<CallResult(CallFrame &AtReturn)> Finish;
};

// Decodes a call of the named service from the frame at its first instruction.
DecodedCall DecodeCall(const std::string &Name, CallFrame &Frame);

}  // namespace probe
