// What a scenario asks of the S3 hand-off's outside world and of the DXE boot around it, in plain
// terms. Reading a scenario (S3PlanRead.cpp) is kept apart from the firmware side, so that
// neither needs the other's headers.
#pragma once
#include <array>
#include <cstdint>

#include "Hob/HobListPublish.h"
#include "Machine/CpuConfig.h"
#include "Scenario/S3TableSpec.h"

namespace emu {

struct Scenario;

enum class S3Timing : uint8_t { Before, After, Never };

struct S3Plan {
  S3Timing ReadyToLock = S3Timing::After;  // relative to the first 64-bit module's start
  bool SmmCommunication = true;            // the SMM core installs its communication protocol
  S3TableSpec Table;                       // the S3 save table the platform code builds
  uint32_t ReadyToBootSignals = 1;
  CpuConfig Cpu;                           // the processor: MSRs, registers, halt-bypass answer
  HobListLayout HobList;                   // the HOB list handed over; empty: none in the system table
};

S3Plan ReadS3Plan(const Scenario &S);

}  // namespace emu
