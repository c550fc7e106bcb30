// What the fault sweep checks in a boot. Each finding is one line of text, naming the module and
// what it did.
//
// Every boot, the recording one included:
//  - the board did not halt (with halts bypassed a halt means the machine stopped anyway; with
//    halts kept, a halt with a documented post code is the end a failure may take);
//  - every post code announced is one of the codes the libraries document;
//  - PlatformPei returned EFI_SUCCESS;
//  - no pool block is left allocated by a module beyond the objects that are never freed: the
//    PEI descriptor of the hooks PPI, the early-heap list's nodes, the S3 private-data block, and,
//    while their module's entry succeeded, the Setup buffer of PlatformDxe and the SMRAM range
//    list of PlatformSmm; and a record that GetRecord handed out was freed;
//  - the S3 save table is freed exactly when it was sent to SMM.
//
// A boot with one call failed, against the recording boot:
//  - the failed call was made (the site was reached) and was the only one failed;
//  - no emulator error that the recording boot did not have (a refused free, a call into an
//    unloaded image, a double close, ...), but for an event left open by a refused close;
//  - each module's status: the failed status where the call decides it (PlatformDxe's Setup
//    buffer and read; PlatformSmm's entry look-up of SmmBase2, its SMST query and the S5
//    registration), EFI_SUCCESS without any SMI handler when InSmm fails, and otherwise the
//    status of the recording boot;
//  - PlatformPei: a failed SMBus transaction of the board identification leaves exactly its own
//    PCDs (413, 414) at their initial values; without its descriptor the hooks PPI is not
//    installed; PCD 494 is written whatever else fails;
//  - a failure only skips work: the SMI handlers, the channel setups, the trigger callbacks' calls
//    (while the board IDs are the same) and the heap buffers are each among those of the
//    recording boot; the S3 table goes to SMM once at most; the NIC MAC lists are the same
//    whenever the consumer reaches the board services; and every PCD holds either the recording
//    boot's value or the one it started with.
#pragma once
#include <string>
#include <vector>

#include "Base.h"
#include "Board/BootResult.h"

namespace emu {

struct Scenario;
struct FaultSite;

// The post codes the libraries document.
bool DocumentedPostCode(uint32_t Code);

// Excused: a block whose free was failed on purpose, which may stay allocated.
std::vector<std::string> CheckBoot(const Scenario &S, const BootResult &Boot, uint64_t Excused = 0);
std::vector<std::string> CheckFaultyBoot(const Scenario &S, const FaultSite &Site, EFI_STATUS Status,
                                         const BootResult &Recording, const BootResult &Faulty);

}  // namespace emu
