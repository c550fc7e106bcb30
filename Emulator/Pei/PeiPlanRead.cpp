/*
 * Turns a Scenario into BoardStores and a PeiPlan. PCD types become byte widths plus a boolean
 * flag, each variable's vendor GUID bytes are copied into an EFI_GUID, and each fault becomes a
 * FaultRule with an empty caller when none is given. The plan records whether PlatformPei is among
 * the sequence's modules, the timings of the two outside PPIs and which firmware PPIs are
 * installed.
 */
#include <cstring>

#include "Pei/PeiPlan.h"
#include "Scenario/Scenario.h"

namespace emu {

namespace {

// Never, and any value not named in the switch, maps to PeiTiming::Never.
PeiTiming TimingOf(Timing T) {
  switch (T) {
    case Timing::Before: return PeiTiming::Before;
    case Timing::After: return PeiTiming::After;
    case Timing::Never: break;
  }
  return PeiTiming::Never;
}

}  // namespace

// Values outside the enum also read "never".
const char *PeiTimingName(PeiTiming Timing) {
  switch (Timing) {
    case PeiTiming::Before: return "before";
    case PeiTiming::After: return "after";
    case PeiTiming::Never: break;
  }
  return "never";
}

BoardStores ReadBoardStores(const Scenario &S) {
  BoardStores Stores;
  for (const auto &[Token, Entry] : S.Pcds) {
    BoardStores::Pcd P;
    P.Token = Token;
    P.Value = Entry.Value;
    P.CommBuffer = Entry.CommBuffer;
    switch (Entry.Type) {
      case PcdType::U8: P.Bytes = 1; break;
      case PcdType::U16: P.Bytes = 2; break;
      case PcdType::U32: P.Bytes = 4; break;
      case PcdType::U64:
      // Ptr tokens are recorded as 8 bytes like U64, so BoardStores does not tell a pointer token
      // from a 64-bit one.
      case PcdType::Ptr: P.Bytes = 8; break;
      case PcdType::Bool: P.Bytes = 1; P.Boolean = true; break;
    }
    Stores.Pcds.push_back(P);
  }
  for (const VariableSpec &V : S.Variables) {
    BoardStores::Variable Out{V.Name, {}, V.Attributes, V.Data};
    static_assert(sizeof(Out.Guid) == sizeof(V.VendorGuid.Bytes));
    std::memcpy(&Out.Guid, V.VendorGuid.Bytes.data(), sizeof(Out.Guid));
    Stores.Variables.push_back(std::move(Out));
  }
  for (const FaultSpec &F : S.Faults) {
    Stores.Faults.push_back(FaultRule{F.Service, F.Call, static_cast<EFI_STATUS>(F.Status), F.Caller.value_or("")});
  }
  return Stores;
}

PeiPlan ReadPeiPlan(const Scenario &S) {
  PeiPlan Plan;
  // The struct's default is true; it is reset so that only a "PlatformPei" entry in the module
  // list turns it on, and repeated entries change nothing.
  Plan.RunPlatformPei = false;
  for (const std::string &Module : S.Sequence.Modules) {
    Plan.RunPlatformPei = Plan.RunPlatformPei || Module == "PlatformPei";
  }
  Plan.Smbus2Ppi = TimingOf(S.Sequence.Smbus2Ppi);
  Plan.ChannelSetupPpi = TimingOf(S.Sequence.ChannelSetupPpi);
  Plan.PcdPpi = S.Services.PcdPpi;
  Plan.ReadOnlyVariablePpi = S.Services.ReadOnlyVariablePpi;
  return Plan;
}

}  // namespace emu
