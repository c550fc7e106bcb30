// The gate every firmware service call passes: it counts the call, records its call site, checks
// the fault plan, and traces the call with its result.
//
// A fault rule with an error status makes a service fail with that status instead of running:
//   {"AllocatePool", 2, EFI_OUT_OF_RESOURCES}            the 2nd AllocatePool call of the boot
//   {"LocateProtocol", 1, EFI_NOT_FOUND, "PlatformDxe"}  PlatformDxe's 1st LocateProtocol call
//   {"GetVariable", 0, EFI_DEVICE_ERROR}                 every GetVariable call
// A rule with a warning status (a success with information, EFI_WARN_...) lets the service run and
// returns the warning in place of its success, so the work is done and the caller sees the warning:
//   {"CreateEventEx", 1, EFI_WARN_STALE_DATA}            the event exists, the call says "warning"
// A service that fails on its own keeps its error.
// Calls are counted from 1 per service, and per service and caller image. The recorded call sites
// let a sweep enumerate every place where a fault could be injected and replay each one.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base.h"
#include "Machine/Trace.h"

namespace emu {

class ImageLoader;

struct FaultRule {
  FaultRule(std::string ServiceName, uint64_t NthCall, EFI_STATUS Result, std::string CallerImage = {})
      : Service(std::move(ServiceName)), Nth(NthCall), Status(Result), Image(std::move(CallerImage)) {}
  std::string Service;  // "AllocatePool", "GetVariable", "PeiInstallPpi", ...
  uint64_t Nth;         // 1-based count of the calls this rule counts; 0 = every call
  EFI_STATUS Status;
  std::string Image;    // empty: any caller, counting all calls; else only this caller's calls
};

struct CallSite {
  std::string Service;
  std::string Image;     // caller image name, "host" for the emulator or a fixture
  uint64_t Offset = 0;   // return address within the caller image
  uint64_t Nth = 0;      // this call's number among all calls of the service
  uint64_t NthByImage = 0;  // and among the calls of the service by this image
  bool Faulted = false;
};

class ServiceGate;

// One service call in progress, from its entry to its result.
class ServiceCall {
 public:
  // The error the fault plan chose for this call; the service returns it without running.
  const std::optional<EFI_STATUS> &Fault() const { return mFault; }
  // The warning the fault plan chose for this call; the service runs, and Finish returns it.
  const std::optional<EFI_STATUS> &Warning() const { return mWarning; }
  // The status the call returns when the service itself ends with Status: the planned error, the
  // planned warning in place of a success, or Status.
  EFI_STATUS Outcome(EFI_STATUS Status) const;
  const std::string &Caller() const { return mCaller; }  // image name or "host"
  const void *ReturnAddress() const { return mReturnAddress; }
  // Traces the call (Who = caller, What = service, Address = offset in the caller image,
  // Value = status, Text = "Service(Arguments) -> EFI_STATUS[, Result]") and returns
  // Outcome(Status), so a service can end with `return Call.Finish(Status, Arguments);`.
  EFI_STATUS Finish(EFI_STATUS Status, const std::string &Arguments, const std::string &Result = {});
  // For services without a status (RaiseTPL, CopyMem, a PCD Get): "Service(Arguments)[ -> Result]".
  void FinishVoid(const std::string &Arguments, const std::string &Result = {});

 private:
  friend class ServiceGate;
  ServiceCall(ServiceGate &Gate, const char *Service) : mGate(Gate), mService(Service) {}
  ServiceGate &mGate;
  const char *mService;
  std::string mCaller;
  uint64_t mOffset = 0;
  const void *mReturnAddress = nullptr;
  std::optional<EFI_STATUS> mFault;
  std::optional<EFI_STATUS> mWarning;
};

// A warning: a nonzero status without the error bit, for 64-bit statuses (bit 63) and for the
// 32-bit statuses of the PEI services (bit 31) alike.
inline bool IsWarningStatus(EFI_STATUS Status) { return Status != 0 && (Status >> 31) == 0; }

class ServiceGate {
 public:
  ServiceGate(Trace &T, const ImageLoader &Images) : mTrace(T), mImages(Images) {}

  // Opens a call of Service made from ReturnAddress (__builtin_return_address(0) in the thunk).
  // A service that has no status to return (RaiseTPL, CopyMem, a PCD Get) passes CanFail =
  // false: it is counted and recorded but never faulted.
  ServiceCall Enter(const char *Service, const void *ReturnAddress, bool CanFail = true);

  void AddFault(FaultRule Rule) { mRules.push_back(std::move(Rule)); }
  void ClearFaults() { mRules.clear(); }
  const std::vector<FaultRule> &Faults() const { return mRules; }

  const std::vector<CallSite> &Sites() const { return mSites; }
  uint64_t Count(const std::string &Service) const;
  // Traced text of a call that failed on purpose: "injected EFI_OUT_OF_RESOURCES".
  static constexpr const char *InjectedText = "injected";

 private:
  friend class ServiceCall;
  Trace &mTrace;
  const ImageLoader &mImages;
  std::vector<FaultRule> mRules;
  std::vector<CallSite> mSites;
  std::map<std::string, uint64_t> mCounts;
  std::map<std::pair<std::string, std::string>, uint64_t> mCountsByImage;
};

}  // namespace emu
