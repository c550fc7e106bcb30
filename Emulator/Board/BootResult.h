// What one boot of the board left behind: how it ended, each module's status, the board's PCDs,
// the MAC lists a consumer got, the early-heap lists, the S3 hand-off's state, the SMI handlers
// and the SMIs, post codes and the halt, the debug channels' text, and the whole trace with the
// phases and steps of the boot over it. Plain data, free of the firmware's and the scenario's
// headers, so that views and tests can include it beside either.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"
#include "Dxe/NicMacLists.h"
#include "Fixtures/BoardRecordFixture.h"
#include "Fixtures/ChannelSetupFixture.h"
#include "Fixtures/SetupItemFixture.h"
#include "Machine/Trace.h"

namespace emu {

// How a boot ended. The order is the precedence: a halt outranks a failed module.
enum class BootOutcome : uint8_t {
  Completed,     // every step ran and every started module returned a success status
  ModuleFailed,  // a module's entry returned an error status
  Halted,        // a post-code halt stopped the board
};

const char *BootOutcomeName(BootOutcome Outcome);  // "completed", "module failed", "halted"
// boardsim's exit status for the outcome: 0 completed, 1 a module failed, 3 halted.
int BootExitCode(BootOutcome Outcome);

// One module of the scenario's dispatch order.
struct ModuleRun {
  std::string Name;                      // "PlatformPei", "PlatformDxe", "PlatformSmm"
  std::string Phase;                     // "PEI" or "DXE"
  bool Started = false;                  // its entry point was called
  EFI_STATUS Status = EFI_NOT_STARTED;   // the entry's status
  bool Unloaded = false;                 // its dispatcher unloaded it after a failed entry
  bool Halted = false;                   // the board halted inside its entry (Status is not set)
};

// A post code a module announced (0xDEAD on port 0xE0, then the code on port 0x80).
struct PostCodeRecord {
  uint32_t Code = 0;
  std::string Description;  // "0x00090869 (S3 hand-off, place 0x0869)"
  std::string Module;       // the module that was running ("" when none was)
  std::string Step;         // the boot step it came in
  uint64_t Sequence = 0;    // of its trace fact
};

struct HaltRecord {
  uint32_t Code = 0;
  std::string Description;
  std::string Module;
  std::string Step;         // where the boot stopped
  uint64_t TimeNs = 0;
};

// A stretch of the boot: a phase ("PEI", "DXE", "BDS", "Runtime") or a step inside one
// ("PlatformDxe image", "ReadyToBoot 1 of 2"). Events [FirstEvent, EndEvent) happened in it.
struct BootSpan {
  enum class Level : uint8_t { Phase, Step };
  Level Kind = Level::Phase;
  std::string Name;
  size_t FirstEvent = 0;
  size_t EndEvent = 0;
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;
};

// The early-heap list as one 64-bit module uses it.
struct HeapListState {
  struct Buffer {
    uint32_t Handle = 0;
    uint32_t Size = 0;
    uint64_t Data = 0;
  };
  std::string Module;
  std::string Role;          // "publisher", "attached", "own list, not published", "not initialised"
  std::string HeadOwner;     // image whose data holds the list head
  std::vector<Buffer> Buffers;
  std::string Damage;        // why the walk stopped early, when it did
};

// The S3 hand-off at the end of the boot.
struct S3State {
  uint64_t Block = 0;             // PCD 515
  bool BlockReadable = false;     // the block lies in the boot's memory
  uint8_t BootScriptLocked = 0;
  uint8_t TableClosed = 0;
  uint64_t Table = 0;             // the block's Table field
  uint64_t PlacedTable = 0;       // the table the platform code linked (0: none)
  bool TableFreed = false;
  std::optional<uint16_t> Terminator;  // the 16 bits at the terminator offset, while the table lives
  std::vector<std::string> Messages;   // each SMM Communicate call, decoded
};

struct SmiHandlerRecord {
  std::string Dispatcher;    // "Sx", "power button"
  std::string Event;         // "S5 entry", "power button entry"
  std::string Caller;
  std::string Handler;       // "PlatformSmm+0x1a30"
  EFI_STATUS Status = EFI_SUCCESS;  // what Register returned
};

struct SmiRecord {
  std::string Smi;           // "S5 entry", "power button"
  std::string Handler;       // "" when no handler answered
  bool Called = false;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The board's debug channels as decoded during the boot.
struct DebugOutput {
  struct Uart {
    std::string Id;
    std::string Text;  // every byte transmitted
  };
  struct HandOver {
    uint32_t Address = 0;
    uint32_t Count = 0;
    bool Caught = false;
    std::string Text;
  };
  std::vector<std::string> RedirectMessages;
  std::vector<Uart> Uarts;
  std::vector<HandOver> HandOvers;
  std::vector<uint16_t> Announcements;  // buffered-mode writes to port 0xFFED
  std::string ControlBufferText;        // text held in the debugger's control buffer, when one was found
  std::optional<uint16_t> ControlBufferFill;
  std::string Rendered;                 // the channels' own view
};

// A pool block still allocated when the boot ended, with its first bytes (up to 32), so that a
// leak check can tell what it holds.
struct PoolBlockRecord {
  std::string Pool;   // "pool" or "smram pool"
  uint64_t Address = 0;
  uint64_t Size = 0;
  uint32_t Type = 0;  // memory type
  std::string Owner;  // the image that allocated it, or the part of the board that did ("host", "BoardRecord")
  std::vector<uint8_t> Head;
};

// One firmware service call as the service gate counted it, in the order the calls began.
struct ServiceCallRecord {
  std::string Service;
  std::string Caller;         // image name, "host" for the board's own calls
  uint64_t Offset = 0;        // return address within the caller image
  uint64_t Nth = 0;           // among all calls of the service
  uint64_t NthByCaller = 0;   // among the calls of the service by this caller
  bool Faulted = false;       // the scenario's fault plan failed it
};

struct BootResult {
  std::string Scenario;
  std::string Description;
  BootOutcome Outcome = BootOutcome::Completed;
  std::vector<ModuleRun> Modules;
  std::map<uint32_t, uint64_t> Pcds;    // every declared token as the boot left it
  std::optional<NicMacLists> NicMacs;   // the consumer's GetOnboardNicMacAddresses call
  std::vector<HeapListState> HeapLists;
  S3State S3;
  std::vector<SmiHandlerRecord> SmiHandlers;
  std::vector<SmiRecord> Smis;
  std::vector<PostCodeRecord> PostCodes;
  std::optional<HaltRecord> Halt;
  std::vector<ConfigureChannelCall> ChannelSetups;
  std::vector<ItemControlCall> ItemControls;
  std::vector<GetRecordCall> GetRecords;
  std::vector<RecordControlCall> RecordControls;
  DebugOutput Debug;
  std::vector<TraceEvent> Events;
  std::vector<BootSpan> Spans;
  std::vector<PoolBlockRecord> LivePool;        // both pools, in address order
  std::vector<ServiceCallRecord> ServiceCalls;  // every service call of the boot

  const ModuleRun *Module(const std::string &Name) const;
  // The status of a module's entry; EFI_NOT_STARTED when it did not run.
  EFI_STATUS StatusOf(const std::string &Name) const;
  std::optional<uint64_t> Pcd(uint32_t Token) const;
  // The phase and the step an event belongs to ("" outside any).
  std::string PhaseOf(size_t Event) const;
  std::string StepOf(size_t Event) const;
};

}  // namespace emu
