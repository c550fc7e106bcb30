// One boot of the whole platform on the emulated board, as a scenario describes it.
//
// A boot starts from nothing: a fresh machine with the scenario's processor, post-code ports,
// debug channels and PCI devices, and a fresh firmware whose stores hold the scenario's PCDs,
// variables and injected faults. Then, in order:
//
//   PEI      the PEI face with the board's SMBus; PlatformPei is dispatched between the SMBus2 PPI
//            and the channel-setup PPI as the scenario orders them.
//   DXE      the HOB list is handed over (the PCD database simply stays: it is the same store);
//            the SMM face, the SMM core's communication protocol, the DXE stand-ins; the trigger
//            installations planned before the drivers; PlatformDxe and PlatformSmm started in
//            the scenario's order as whole images (a driver whose entry fails is unloaded); the
//            S3 save table linked by the platform code; the trigger installations; a consumer
//            calling GetOnboardNicMacAddresses; the DXE-SMM ready-to-lock protocol.
//   BDS      the ReadyToBoot signals.
//   Runtime  the SMIs the scenario raises.
//
// Every step runs on the firmware's low stack. A post-code halt stops the boot where it happens:
// the halt is recorded and the remaining steps are skipped. With the scenario's halt-bypass
// answer set, halts return and the boot goes on.
//
// The virtual clock runs on the machine's own time (counter reads, pauses, Stall) plus a fixed
// cost for every recorded event, so that the timeline shows where the boot spends its steps:
// 1 us per service call and per callback into a module, 0.1 us per anything else.
#pragma once
#include <stdexcept>
#include <string>

#include "Board/BootResult.h"

namespace emu {

struct Scenario;

// Where the three module images are. A module without a path is not dispatched.
struct BoardImages {
  std::string PlatformPei;
  std::string PlatformDxe;
  std::string PlatformSmm;
  // The images PlatformPei.so, PlatformDxe.so and PlatformSmm.so in Directory.
  static BoardImages InDirectory(const std::string &Directory);
};

struct BootOptions {
  // Record raw port, memory, MSR and register accesses (decoded facts are always recorded).
  bool RecordAccesses = true;
};

// A scenario the board cannot be built from (a device, a HOB, the S3 table) or an image that
// cannot be loaded. The message names the place.
struct BoardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Boots the board once. Throws BoardError. Only one boot may run at a time in a process.
BootResult BootBoard(const Scenario &S, const BoardImages &Images, const BootOptions &Options = {});

}  // namespace emu
