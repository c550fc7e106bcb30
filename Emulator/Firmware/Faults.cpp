/*
 * Enter counts each call per service and per service and caller, records a CallSite and checks the
 * rules in order, the first match setting the call's fault or warning. The ServiceCall carries
 * that choice to Outcome and Finish, which turn the service's own status into the one returned and
 * trace it.
 */
#include "Firmware/Faults.h"

#include "Firmware/Images.h"
#include "Firmware/Text.h"

namespace emu {

ServiceCall ServiceGate::Enter(const char *Service, const void *ReturnAddress, bool CanFail) {
  ServiceCall Call(*this, Service);
  Call.mReturnAddress = ReturnAddress;
  Call.mCaller = mImages.NameOf(ReturnAddress);
  Call.mOffset = mImages.OffsetOf(ReturnAddress);
  // Counting happens before the rule check and also when CanFail is false, so a rule's Nth counts
  // such calls too.
  CallSite Site{Service, Call.mCaller, Call.mOffset, ++mCounts[Service], ++mCountsByImage[{Service, Call.mCaller}],
                false};
  for (const FaultRule &Rule : mRules) {
    if (!CanFail) {
      break;
    }
    if (Rule.Service != Service || (!Rule.Image.empty() && Rule.Image != Call.mCaller)) {
      continue;
    }
    // {"LocateProtocol", 1, ..., "PlatformDxe"} compares NthByImage, so it fires on PlatformDxe's
    // first call even when it is the fifth overall.
    const uint64_t Counted = Rule.Image.empty() ? Site.Nth : Site.NthByImage;
    if (Rule.Nth == 0 || Rule.Nth == Counted) {
      (IsWarningStatus(Rule.Status) ? Call.mWarning : Call.mFault) = Rule.Status;
      Site.Faulted = true;
      break;
    }
  }
  mSites.push_back(std::move(Site));
  return Call;
}

uint64_t ServiceGate::Count(const std::string &Service) const {
  auto It = mCounts.find(Service);
  return It != mCounts.end() ? It->second : 0;
}

EFI_STATUS ServiceCall::Outcome(EFI_STATUS Status) const {
  if (mFault) {
    return *mFault;
  }
  // A warning replaces only EFI_SUCCESS; a service failing on its own keeps its error.
  return mWarning && Status == EFI_SUCCESS ? *mWarning : Status;
}

EFI_STATUS ServiceCall::Finish(EFI_STATUS ServiceStatus, const std::string &Arguments, const std::string &Result) {
  const EFI_STATUS Status = Outcome(ServiceStatus);
  std::string Text = std::string(mService) + "(" + Arguments + ") -> " + StatusName(Status);
  // Marked injected for a planned error or for a warning that replaced the success.
  if (mFault || Status != ServiceStatus) {
    Text += " (" + std::string(ServiceGate::InjectedText) + ")";
  }
  // The result is left out on a fault, since the service did not run.
  if (!mFault && !Result.empty()) {
    Text += ", " + Result;
  }
  mGate.mTrace.Add({.Kind = EventKind::Service, .Address = mOffset, .Value = Status, .Who = mCaller, .What = mService,
                    .Text = std::move(Text)});
  return Status;
}

void ServiceCall::FinishVoid(const std::string &Arguments, const std::string &Result) {
  mGate.mTrace.Add({.Kind = EventKind::Service, .Address = mOffset, .Who = mCaller, .What = mService,
                    .Text = std::string(mService) + "(" + Arguments + ")" + (Result.empty() ? "" : " -> " + Result)});
}

}  // namespace emu
