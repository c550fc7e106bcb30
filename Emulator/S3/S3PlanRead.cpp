/*
 * Translates a scenario into an S3Plan by plain copies of its sequence, services, S3 table and
 * processor settings.
 */
#include "S3/S3Plan.h"

#include "Hob/HobList.h"
#include "Scenario/Scenario.h"

namespace emu {

S3Plan ReadS3Plan(const Scenario &S) {
  S3Plan P;
  switch (S.Sequence.ReadyToLock) {
    case Timing::Before: P.ReadyToLock = S3Timing::Before; break;
    case Timing::After: P.ReadyToLock = S3Timing::After; break;
    case Timing::Never: P.ReadyToLock = S3Timing::Never; break;
  }
  P.SmmCommunication = S.Services.SmmCommunication;
  P.Table = S.S3Table;
  P.ReadyToBootSignals = S.Sequence.ReadyToBootSignals;
  // The scenario's MSRs over the board's MSR file.
  for (const auto &[Index, Value] : S.Cpu.Msrs) P.Cpu.Msrs[Index] = Value;
  P.Cpu.Dr2 = S.Cpu.Dr2;
  P.Cpu.Dr3 = S.Cpu.Dr3;
  P.Cpu.Dr7 = S.Cpu.Dr7;
  P.Cpu.Cr4 = S.Cpu.Cr4;
  P.Cpu.HaltBypassAnswer = S.Cpu.HaltBypass;
  if (S.Services.HobList) {
    // The hand-off HOBs are gathered now, but the layout runs later, once the caller supplies the
    // place. With HobList off, the layout stays empty.
    P.HobList = [Hobs = HandOffHobs(S)](const HobListPlace &Place) { return LayOutHobList(Hobs, Place); };
  }
  return P;
}

}  // namespace emu
