// The gate every firmware service call passes: it counts the call, records its call site, checks
// the fault plan, and traces the call with its result.
//
// A fault rule makes a service fail with a chosen status instead of running:
//   {"AllocatePool", 2, EFI_OUT_OF_RESOURCES}            the 2nd AllocatePool call of the boot
//   {"LocateProtocol", 1, EFI_NOT_FOUND, "PlatformDxe"}  PlatformDxe's 1st LocateProtocol call
//   {"GetVariable", 0, EFI_DEVICE_ERROR}                 every GetVariable call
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
  // The status the fault plan chose for this call; the service returns it without running.
  const std::optional<EFI_STATUS> &Fault() const { return mFault; }
  const std::string &Caller() const { return mCaller; }  // image name or "host"
  const void *ReturnAddress() const { return mReturnAddress; }
  // Traces the call (Who = caller, What = service, Address = offset in the caller image,
  // Value = status, Text = "Service(Arguments) -> EFI_STATUS[, Result]") and returns Status, so a
  // service can end with `return Call.Finish(Status, Arguments);`.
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
};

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
