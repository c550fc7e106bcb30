// A scenario: the board the modules run on and what happens to it during the run.
//
// Every field starts at the value of the typical board (TypicalBoard()), so a scenario file names
// only what differs. The structures are plain data and this header includes no parser (that is
// ScenarioParser.h): the machine, the device models and the firmware faces take their sections
// as they stand. docs/scenario.md describes every field of the file format.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Firmware/PcdType.h"
#include "Machine/CpuConfig.h"
#include "Scenario/S3TableSpec.h"

namespace emu {

// A GUID as 16 bytes in EFI memory order (Data1..Data3 little-endian), ready to copy into an
// EFI_GUID.
struct Guid {
  std::array<uint8_t, 16> Bytes{};
  bool operator==(const Guid &) const = default;
  auto operator<=>(const Guid &) const = default;
  std::string ToString() const;  // EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
};

// Vendor GUID of the board's `Setup` configuration variable.
Guid SetupVariableGuid();

// ---------------------------------------------------------------------------------------------
// Variables (runtime GetVariable and the PEI read-only variable PPI serve the same store).

struct VariableSpec {
  std::u16string Name;          // UTF-16 variable name, without the terminating NUL
  Guid VendorGuid;              // default: the Setup GUID
  uint32_t Attributes = 0x7;    // NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS
  std::vector<uint8_t> Data;
};

// ---------------------------------------------------------------------------------------------
// Dynamic PCD database, keyed by token number.

struct PcdEntry {
  PcdType Type = PcdType::U32;
  uint64_t Value = 0;
  // The value is the address of a communication buffer of at least 40 bytes that the emulator
  // allocates where the SMM side can reach it (Value is then unused).
  bool CommBuffer = false;
};

// ---------------------------------------------------------------------------------------------
// Devices. Each entry has a stable id (the defaults' ids are listed in docs/scenario.md) so that
// a scenario can change or remove one device of the typical board.

// How a status flag that firmware polls behaves: ready at once, never, or after some reads.
struct ReadyScript {
  enum class Mode : uint8_t { Always, Never, After } How = Mode::Always;
  uint32_t NotReadyReads = 0;  // Mode::After: this many polls read "not ready" first
  bool operator==(const ReadyScript &) const = default;
};

struct PciCapabilitySpec {
  uint8_t Id = 0;
  uint8_t Offset = 0;
  std::optional<uint8_t> Next;  // default: the next capability's offset, 0 for the last one
};

// The configuration header fields shared by every PCI function.
struct PciFunctionSpec {
  uint8_t Bus = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint16_t Command = 0;
  uint32_t Bar0 = 0;
  std::vector<PciCapabilitySpec> Capabilities;  // chained in this order from offset 0x34
  // Bus/device/function word as the board's PCDs carry it: bus << 8 | device << 3 | function.
  uint16_t Bdf() const { return uint16_t(Bus << 8 | Device << 3 | Function); }
};

// A bridge's memory window: [Base, Limit], Base on a 1 MiB boundary, Limit one byte below one.
struct PciWindowSpec {
  uint32_t Base = 0;
  uint32_t Limit = 0;
};

struct PciBridgeSpec {
  PciFunctionSpec Pci;  // a scenario's bridge starts with memory space and bus mastering enabled
  uint8_t SecondaryBus = 0;
  uint8_t SubordinateBus = 0;
  // Covering: the window enumeration leaves, the 1 MiB-aligned span of the BARs behind the bridge
  // (closed when there are none). Otherwise the window given, or closed (nullopt).
  bool CoveringWindow = true;
  std::optional<PciWindowSpec> MemoryWindow;
};

struct VpdSpec {
  std::vector<uint8_t> Image;  // VPD address space from address 0; reads past it return 0xFF
  ReadyScript Completion;      // the completion flag of the VPD address register
};

// A network controller. The device model places Mac where its ID says the firmware reads it
// (registers, or nowhere when the MAC comes from VPD).
struct PciNicSpec {
  PciFunctionSpec Pci;
  std::array<uint8_t, 6> Mac{};
  std::optional<VpdSpec> Vpd;
};

struct UartSpec {
  bool MemoryMapped = false;  // false: I/O ports Base..Base+7; true: memory, registers 4 bytes apart
  uint64_t Base = 0x3F8;
  ReadyScript LineStatus;     // holds the transmitter-ready bits of the line status register clear
  bool Fifo = true;           // FCR bit 0 as the board's earlier serial set-up left it
  uint32_t TransmitReads = 0; // line status reads a byte takes to shift out (0: at once)
};

struct SmbusSwitchSpec {
  uint8_t Address = 0;          // 7-bit address
  uint8_t InitialChannels = 0;  // one-hot channel mask selected at power-on
  bool FailWrites = false;
};

struct SmbusRoute {
  uint8_t Switch = 0;   // 7-bit address of the channel switch
  uint8_t Channel = 0;  // one-hot channel mask the switch must select
  auto operator<=>(const SmbusRoute &) const = default;
  bool operator==(const SmbusRoute &) const = default;
};

struct SmbusDeviceSpec {
  uint8_t Address = 0;                 // 7-bit address
  std::optional<SmbusRoute> Behind;    // absent: on the main segment
  std::map<uint8_t, uint8_t> Registers;  // registers not listed read 0
  bool FailReads = false;
  bool FailWrites = false;
};

// The debugger's shared control buffer, handed over as a heap-buffer HOB.
struct DebugPortBufferSpec {
  uint32_t Handle = 0xA014;
  uint32_t Signature = 0xDB1099CC;
  uint16_t Capacity = 4096;
  uint16_t FillCount = 0;
  uint8_t PrintEnabled = 1;
  uint8_t BufferedMode = 0;
  uint64_t LevelFilter = 0xFFFFFFFFFFFFFFFF;
  std::string Text;  // initial bytes of the text area
};

struct DebuggerSpec {
  bool Attached = true;  // catches the I/O breakpoint on the debug port and takes the text
  std::optional<DebugPortBufferSpec> Buffer;
};

using DeviceConfig =
    std::variant<UartSpec, PciBridgeSpec, PciNicSpec, SmbusSwitchSpec, SmbusDeviceSpec, DebuggerSpec>;

struct DeviceSpec {
  std::string Id;
  std::string Kind;  // "uart16550", "pci-bridge", ... (the scenario's name for the kind)
  DeviceConfig Config;
  // Where the device comes from, for messages about it: the path of the scenario entry that last
  // changed it ("devices[2]"), or `typical board "nic1"` for a default the scenario left alone.
  // Positions in Scenario::Devices differ from entry positions once defaults are merged.
  std::string Where;
};

// ---------------------------------------------------------------------------------------------
// The HOB list handed to the DXE phase.

struct HeapBufferHobSpec {
  uint32_t Handle = 0;
  uint8_t MemoryClass = 0;
  uint8_t HandOff = 1;
  uint32_t Signature = 0x50414548;  // "HEAP"
  std::vector<uint8_t> Data;
  std::optional<uint32_t> SizeField;  // header Size when it must differ from Data.size()
  std::optional<uint16_t> HobLength;  // HobLength when it must differ from 40 + Data.size()
};

struct GuidHobSpec {
  Guid Name;
  std::vector<uint8_t> Data;
  std::optional<uint16_t> HobLength;  // default 24 + Data.size()
};

struct MemoryHobSpec {  // memory allocation HOB
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint32_t MemoryType = 4;  // EfiBootServicesData
};

struct RawHobSpec {  // any other HOB: type and body bytes after the 8-byte generic header
  uint16_t HobType = 0;
  std::vector<uint8_t> Data;
  std::optional<uint16_t> HobLength;  // default 8 + Data.size()
};

using HobSpec = std::variant<HeapBufferHobSpec, GuidHobSpec, MemoryHobSpec, RawHobSpec>;

// ---------------------------------------------------------------------------------------------
// The order of outside events.

enum class Timing : uint8_t { Before, After, Never };
enum class SmiKind : uint8_t { S5, PowerButton };

struct SequenceSpec {
  // Images dispatched, in order. PlatformPei, when present, comes first.
  std::vector<std::string> Modules{"PlatformPei", "PlatformDxe", "PlatformSmm"};
  Timing Smbus2Ppi = Timing::After;        // relative to PlatformPei's entry
  Timing ChannelSetupPpi = Timing::After;  // relative to PlatformPei's entry
  uint32_t TriggerInstallsBefore = 0;      // trigger protocol installations before PlatformDxe starts
  uint32_t TriggerInstalls = 1;            // ... after every module has started
  Timing ReadyToLock = Timing::After;      // relative to the first 64-bit module's start
  uint32_t ReadyToBootSignals = 1;
  std::vector<SmiKind> Smis;               // raised after ReadyToBoot, in order

  bool Dispatches(std::string_view Module) const {
    for (const std::string &Name : Modules) {
      if (Name == Module) return true;
    }
    return false;
  }
};

// "before", "after", "never"
const char *TimingName(Timing When);

// Build-time debug settings of the 64-bit modules; unset fields keep the module's own value.
struct DebugSettingsSpec {
  std::optional<uint8_t> DebugOutputEnable;
  std::optional<uint8_t> DbgPortAllowed;
  std::optional<uint64_t> DefaultLevelMask;
  std::optional<uint64_t> UartBaseAddress;
  std::optional<uint16_t> RedirectIoPort;
};

// ---------------------------------------------------------------------------------------------
// Injected failures of firmware services.

struct FaultSpec {
  std::string Service;  // a name from FaultableServices()
  uint32_t Call = 1;    // the n-th call (1-based) fails; 0: every call
  uint64_t Status = 0;  // x64 EFI_STATUS; the PEI face narrows errors to 0x80000000 | code
  std::optional<std::string> Caller;  // only calls made by this image count
};

// ---------------------------------------------------------------------------------------------
// Interfaces that other firmware modules provide, outside the modules under test.

struct ServicesSpec {
  bool PcdProtocol = true;
  bool PcdPpi = true;
  bool ReadOnlyVariablePpi = true;
  bool SmmCommunication = true;
  bool SetupItemProtocol = true;
  bool BoardRecordProtocol = true;
  uint16_t RecordHandle = 0x0029;  // UINT16 at offset 2 of the record GetRecord returns
  bool HobList = true;             // the HOB list appears in the system configuration table
};

struct SmramRangeSpec {
  uint64_t PhysicalStart = 0;
  uint64_t CpuStart = 0;
  uint64_t PhysicalSize = 0;
  uint64_t RegionState = 0x8;  // EFI_CACHEABLE (EFI_SMRAM_CLOSED is 0x2)
};

struct SmmSpec {
  bool SmmBase2 = true;
  bool InSmm = true;  // the InSmm answer given to the SMM driver
  bool SmmAccess2 = true;
  // Reported SMRAM ranges; absent: one range covering the SMM pool the emulator hands out.
  std::optional<std::vector<SmramRangeSpec>> SmramRanges;
  bool SxDispatch = true;
  bool PowerButtonDispatch = true;
  bool StatusCode = true;         // SMM status-code protocol
  bool SecondStatusCode = true;   // the second status-code protocol the driver caches
  bool RuntimeTable = true;       // SMM runtime table in the SMST configuration table
};

// ---------------------------------------------------------------------------------------------

struct Scenario {
  std::string Name;
  std::string Description;
  std::vector<VariableSpec> Variables;
  std::map<uint32_t, PcdEntry> Pcds;
  CpuConfig Cpu;  // the processor; the scenario's MSRs replace entries of the board's MSR file
  std::vector<DeviceSpec> Devices;
  std::vector<HobSpec> Hobs;
  SequenceSpec Sequence;
  DebugSettingsSpec Debug;
  std::vector<FaultSpec> Faults;
  ServicesSpec Services;
  SmmSpec Smm;
  S3TableSpec S3Table;

  const VariableSpec *FindVariable(std::u16string_view Name, const Guid &Vendor) const;
  const DeviceSpec *FindDevice(std::string_view Id) const;
  // The handle of the debugger's control buffer, when the board's debugger has one.
  std::optional<uint32_t> ControlBufferHandle() const;
};

// The typical board: what an empty scenario file describes.
Scenario TypicalBoard();

// Names of the images a scenario may dispatch or name as a fault's caller.
const std::vector<std::string> &ModuleNames();
// Services whose calls a fault can fail.
const std::vector<std::string> &FaultableServices();

}  // namespace emu
