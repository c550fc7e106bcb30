// What a scenario asks of the S3 hand-off's outside world and of the DXE boot around it, in plain
// terms. Reading a scenario (S3PlanRead.cpp) is kept apart from the firmware side, so that
// neither needs the other's headers.
#pragma once
#include <array>
#include <cstdint>

#include "Hob/HobListPublish.h"
#include "Machine/CpuConfig.h"

namespace emu {

struct Scenario;

enum class S3Timing : uint8_t { Before, After, Never };

// The S3 save table the platform code builds (see the scenario's s3Table section).
struct S3TablePlan {
  bool Present = true;
  std::array<uint8_t, 4> Signature{'Q', 'S', '3', 'T'};
  uint32_t Size = 256;
  uint64_t BoundaryOffset = 0xFC;
  uint32_t BoundaryMarker = 0x01558844;
  uint64_t TerminatorOffset = 0xF8;
};

struct S3Plan {
  S3Timing ReadyToLock = S3Timing::After;  // relative to the first 64-bit module's start
  bool SmmCommunication = true;            // the SMM core installs its communication protocol
  S3TablePlan Table;
  uint32_t ReadyToBootSignals = 1;
  CpuConfig Cpu;                           // the processor: MSRs, registers, halt-bypass answer
  HobListLayout HobList;                   // the HOB list handed over; empty: none in the system table
};

S3Plan ReadS3Plan(const Scenario &S);

}  // namespace emu
