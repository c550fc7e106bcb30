// The firmware code outside the modules that the S3 hand-off meets in the DXE phase: the SMM
// core's DXE-SMM ready-to-lock protocol and SMM communication protocol, and the platform code
// that builds the S3 save table and links it into the shared block. (The ReadyToBoot signals
// come from the DXE phase.)
//
// Order of a run (S3DxeBoot drives it): BeforeModules (the communication protocol, and the
// ready-to-lock protocol when planned "before"), the modules' entries, AfterModules (the table
// linked into the published block, then ready-to-lock when planned "after"), then ReadyToBoot.
// Every step runs on the firmware's low stack.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Fixtures/SmmCommunication.h"
#include "Scenario/Scenario.h"

namespace emu {

class Firmware;

class S3Outside {
 public:
  // Takes the scenario's sequence (ready-to-lock), services (SMM communication) and S3 table.
  S3Outside(Firmware &F, const Scenario &S);

  SmmCommunicationFixture &Communication() { return mCommunication; }

  void BeforeModules();
  void AfterModules();

  // The steps one at a time, for tests that interleave.
  void InstallReadyToLock();
  // Builds the table in boot-services pool as the scenario describes it and stores its address in
  // the block PCD 515 names. Returns the table's address, or 0 (traced) when no block is published
  // or the scenario has no table.
  uint64_t PlaceTable();

  // The table placed, if any, and its bytes as they are now (empty once it was freed).
  uint64_t TableAddress() const { return mTable; }
  std::vector<uint8_t> TableBytes() const;
  bool TableFreed() const;
  // The bytes the filler wrote at offsets 4..31 of the header, which the hand-off leaves alone.
  static uint8_t FillerByte(size_t Offset) { return uint8_t(0xA0 + Offset); }

 private:
  Firmware &mFirmware;
  Timing mReadyToLock;
  bool mSmmCommunication;
  S3TableSpec mSpec;
  SmmCommunicationFixture mCommunication;
  uint64_t mTable = 0;
};

}  // namespace emu
