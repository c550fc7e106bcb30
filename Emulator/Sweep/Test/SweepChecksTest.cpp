// The sweep's checks on hand-made boot results: what a module may leave allocated, and which
// status a failed call must give its module.
#include <gtest/gtest.h>

#include <algorithm>

#include "Scenario/Scenario.h"
#include "Sweep/FaultSweep.h"
#include "Sweep/SweepChecks.h"

namespace emu {
namespace {

// Every boot built here has three started modules: PlatformPei always succeeds, PlatformDxe and
// PlatformSmm (both in the DXE phase) end with the given statuses, and the S3 block is published
// at 0x1000, which the row for the published S3 block reuses as a block address.
BootResult Booted(EFI_STATUS Dxe = EFI_SUCCESS, EFI_STATUS Smm = EFI_SUCCESS) {
  BootResult R;
  R.Modules = {{"PlatformPei", "PEI", true, EFI_SUCCESS},
               {"PlatformDxe", "DXE", true, Dxe},
               {"PlatformSmm", "DXE", true, Smm}};
  R.S3.Block = 0x1000;
  return R;
}

// The head holds at most 32 bytes of 0xAF, so a 24-byte block gets 24 and a 1351-byte block gets
// 32; the default address 0x2000 means a row that needs two blocks must give the second its own
// address.
PoolBlockRecord Block(const std::string &Owner, uint64_t Size, uint32_t Type, uint64_t Address = 0x2000,
                      const std::string &Pool = "pool") {
  return {Pool, Address, Size, Type, Owner, std::vector<uint8_t>(std::min<uint64_t>(Size, 32), 0xAF)};
}

TEST(SweepChecks, OnlyTheNeverFreedObjectsMayStayAllocated) {
  PoolBlockRecord Node = Block("PlatformSmm", 40, 6, 0x3000, "smram pool");
  // A 40-byte block has a 32-byte head, so "HEAP" fits at bytes 16 to 19 behind sixteen 0xAF
  // bytes; the row using this node expects no finding.
  std::copy_n("HEAP", 4, Node.Head.begin() + 16);
  struct Row {
    const char *Name;
    std::vector<PoolBlockRecord> Live;
    EFI_STATUS Dxe, Smm;
    size_t Findings;
  };
  // Any status other than EFI_SUCCESS counts as a failed driver here; EFI_NOT_FOUND is only one
  // such status.
  const EFI_STATUS Ok = EFI_SUCCESS, Failed = EFI_NOT_FOUND;
  // Each row gives the live pool and the two driver statuses and expects a number of findings; the
  // Setup buffer (1351 bytes) and the SMRAM ranges (64 bytes) may stay only while their driver
  // succeeded, and blocks owned by "host" are never counted.
  const std::vector<Row> Rows = {
      {"the PEI descriptor", {Block("PlatformPei", 24, 4)}, Ok, Ok, 0},
      {"a second PEI block", {Block("PlatformPei", 24, 4), Block("PlatformPei", 24, 4, 0x2100)}, Ok, Ok, 1},
      {"an early-heap node", {Node}, Ok, Ok, 0},
      {"the published S3 block", {Block("PlatformDxe", 16, 6, 0x1000)}, Ok, Ok, 0},
      {"the Setup buffer of a running driver", {Block("PlatformDxe", 1351, 4)}, Ok, Ok, 0},
      {"the Setup buffer of a failed driver", {Block("PlatformDxe", 1351, 4)}, Failed, Ok, 1},
      {"the SMRAM ranges of a running driver", {Block("PlatformSmm", 64, 6, 0x4000, "smram pool")}, Ok, Ok, 0},
      {"the SMRAM ranges of a failed driver", {Block("PlatformSmm", 64, 6, 0x4000, "smram pool")}, Ok, Failed, 1},
      {"anything else a module allocated", {Block("PlatformDxe", 40, 4)}, Ok, Ok, 1},
      {"the board's own blocks", {Block("host", 40, 4)}, Ok, Ok, 0},
  };
  for (const Row &R : Rows) {
    // Names the row in any failure message, since all rows share the one loop.
    SCOPED_TRACE(R.Name);
    BootResult Boot = Booted(R.Dxe, R.Smm);
    Boot.LivePool = R.Live;
    EXPECT_EQ(CheckBoot(TypicalBoard(), Boot).size(), R.Findings);
  }
}

// The live block at 0x5000 matches the record address GetRecord handed to PlatformDxe, and the one
// at 0x6000 matches the placed S3 table, which is closed but not freed; the two findings come in
// this order.
TEST(SweepChecks, ARecordOrTableLeftBehindIsFound) {
  BootResult Boot = Booted();
  Boot.LivePool = {Block("host", 16, 4, 0x5000), Block("host", 256, 4, 0x6000)};
  Boot.GetRecords = {{41, 4, 16, EFI_SUCCESS, 0x5000, "PlatformDxe"}};
  Boot.S3.PlacedTable = 0x6000;
  Boot.S3.TableClosed = 1;
  Boot.S3.TableFreed = false;
  const std::vector<std::string> Found = CheckBoot(TypicalBoard(), Boot);
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0], "PlatformDxe did not free the record 0x5000 that GetRecord handed out");
  EXPECT_EQ(Found[1], "the S3 save table was sent but not freed");
}

// Each site is the Nth AllocatePool call by PlatformDxe: failing the third (the Setup buffer) must
// make the entry return the injected status, while failing the first (the S3 block) must still
// leave it at EFI_SUCCESS.
TEST(SweepChecks, AFailedCallDecidesOnlyTheStatusItDecides) {
  struct Row {
    const char *Name;
    FaultSite Site;
    EFI_STATUS FaultyDxe;
    std::vector<std::string> Findings;
  };
  const FaultSite SetupBuffer{"AllocatePool", "PlatformDxe", 3, 0, "AllocatePool(EfiBootServicesData, 1351) -> x"};
  const FaultSite S3Block{"AllocatePool", "PlatformDxe", 1, 0, "AllocatePool(EfiRuntimeServicesData, 16) -> x"};
  const EFI_STATUS Oor = EFI_OUT_OF_RESOURCES;
  const std::vector<Row> Rows = {
      {"the Setup buffer gives the entry its status", SetupBuffer, Oor, {}},
      {"the Setup buffer's status is due", SetupBuffer, EFI_SUCCESS,
       {"PlatformDxe returned EFI_SUCCESS where EFI_OUT_OF_RESOURCES was due"}},
      {"the S3 block leaves the entry alone", S3Block, EFI_SUCCESS, {}},
      {"the S3 block must not fail the entry", S3Block, Oor,
       {"PlatformDxe returned EFI_OUT_OF_RESOURCES where EFI_SUCCESS was due"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    BootResult Faulty = Booted(R.FaultyDxe);
    // The faulty boot records just the one call at the site, with its Nth count and a true flag;
    // the unfailed reference boot, Booted(), records none.
    Faulty.ServiceCalls = {{R.Site.Service, R.Site.Caller, 0, 10, R.Site.Nth, true}};
    EXPECT_EQ(CheckFaultyBoot(TypicalBoard(), R.Site, Oor, Booted(), Faulty), R.Findings);
  }
  // A site the boot never reached is a finding of its own.
  EXPECT_EQ(CheckFaultyBoot(TypicalBoard(), S3Block, Oor, Booted(), Booted()),
            std::vector<std::string>{"the call was not failed alone (0 calls failed)"});
}

}  // namespace
}  // namespace emu
