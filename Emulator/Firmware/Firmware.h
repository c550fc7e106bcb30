// One boot of the emulated firmware: the low arena and its pools, the loaded module images, the
// runner, the event and protocol databases, the variable and PCD stores, the service gate, and
// the UEFI tables (system table, boot services, runtime services) that module code calls.
//
// The tables carry no context, so their EFIAPI thunks reach the boot through Firmware::Current(),
// which names the one Firmware alive in the process. Constructing a Firmware starts a boot from
// nothing (fresh arena, no images, empty databases); destroying it unloads every image and
// returns the arena. A new boot is a new Firmware.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Firmware/Events.h"
#include "Firmware/Faults.h"
#include "Firmware/Images.h"
#include "Firmware/LowMemory.h"
#include "Firmware/PcdDatabase.h"
#include "Firmware/Pool.h"
#include "Firmware/ProtocolDatabase.h"
#include "Firmware/Runner.h"
#include "Firmware/VariableStore.h"
#include "Machine/Machine.h"
#include "Uefi/UefiTables.h"

namespace emu {

struct FirmwareOptions {
  uint64_t ArenaBase = LowMemory::DefaultBase;
  uint64_t ArenaSize = LowMemory::DefaultSize;
  uint64_t PoolSize = 64ull << 20;   // boot-services pool
  uint64_t SmramSize = 16ull << 20;  // SMRAM pool, reported to modules as the SMRAM range
  uint64_t StackSize = Runner::DefaultStackSize;
};

class Firmware {
 public:
  // Starts a boot on Machine: maps the arena (registered as the machine's direct memory), carves
  // the pools and the stack, and builds the tables. Throws std::runtime_error when another
  // Firmware is alive or the arena cannot be mapped.
  explicit Firmware(Machine &M, FirmwareOptions Options = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The boot in progress. The thunks behind the tables use it; calling it with no boot alive is
  // a programming error (std::logic_error).
  static Firmware &Current();
  static Firmware *CurrentOrNull();

  Machine &GetMachine() { return mMachine; }
  Trace &GetTrace() { return mMachine.GetTrace(); }
  LowMemory &Arena() { return *mArena; }
  Pool &BootPool() { return *mBootPool; }
  Pool &SmramPool() { return *mSmramPool; }
  ImageLoader &Images() { return *mImages; }
  Runner &GetRunner() { return *mRunner; }
  EventSystem &Events() { return *mEvents; }
  ProtocolDatabase &Protocols() { return *mProtocols; }
  VariableStore &Variables() { return mVariables; }
  PcdDatabase &Pcds() { return *mPcds; }
  ServiceGate &Services() { return *mGate; }

  EFI_SYSTEM_TABLE *SystemTable() { return mSystemTable; }
  EFI_BOOT_SERVICES *BootServices() { return mBootServices; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return mRuntimeServices; }

  // Runs Body on the low stack (see Runner); exceptions, MachineStopped included, come back here.
  void Run(const std::function<void()> &Body) { mRunner->Run(Body); }

  // Calls an image's entry point the way the DXE and SMM dispatchers do: Entry(ImageHandle,
  // SystemTable) on the low stack, traced as a callback. A NULL ImageHandle gets a fresh handle.
  // The image's status is returned; what to do with a failing image is the caller's decision.
  EFI_STATUS CallEntry(HostImage &Image, const std::string &EntrySymbol, EFI_HANDLE ImageHandle = nullptr);

  // Adds, replaces (Table non-null) or removes (Table null) a configuration table entry, keeping
  // the system table's count, pointer and checksum current. Installing signals the event group
  // named by the GUID. EFI_NOT_FOUND when removing an absent entry.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table);

  // Memory copy and fill as this board's x64 firmware does CopyMem and SetMem, with the access
  // widths device memory sees: a copy moves 8 bytes at a time while at least 8 remain, then single
  // bytes; a copy whose destination starts inside the source, above its start, goes backwards a
  // byte at a time. A fill stores 8 bytes at a time while at least 8 remain, then single bytes.
  // Device memory is reached through the machine (an 8-byte access arrives at the device as the
  // processor splits it, Machine.h); other memory is plain host memory.
  void CopyMemory(VOID *Destination, const VOID *Source, uint64_t Length);
  void FillMemory(VOID *Buffer, uint64_t Length, uint8_t Value);

  // Opens a call of a service of the boot-services or runtime-services table at the gate, then
  // checks the rule of the calling context: a call above the service's TPL limit (TplLimits.h)
  // is traced as an error naming the caller. The service runs all the same.
  ServiceCall EnterService(const char *Name, const void *ReturnAddress, bool CanFail = true);

  // An unsupported service was called: traces "unsupported <Kind> <Name>" and returns
  // EFI_UNSUPPORTED (or the fault the plan chose). Used by every stub slot of every table.
  EFI_STATUS Unsupported(const char *Kind, const char *Name, const void *ReturnAddress);

  // Live pool allocations of both pools, grouped by owner and type (see Pool::OwnershipReport).
  std::string OwnershipReport() const;

 private:
  uint64_t LoadUnit(uint64_t Address, unsigned Width);
  void StoreUnit(uint64_t Address, unsigned Width, uint64_t Value);
  void BuildBootServices();
  void BuildRuntimeServices();
  void BuildSystemTable();
  void UpdateSystemTableChecksum();
  void ReportLeftovers(const HostImage &Image);

  Machine &mMachine;
  std::unique_ptr<LowMemory> mArena;
  std::unique_ptr<Pool> mBootPool;
  std::unique_ptr<Pool> mSmramPool;
  std::unique_ptr<Runner> mRunner;
  std::unique_ptr<ImageLoader> mImages;
  std::unique_ptr<ServiceGate> mGate;
  std::unique_ptr<EventSystem> mEvents;
  std::unique_ptr<ProtocolDatabase> mProtocols;
  std::unique_ptr<PcdDatabase> mPcds;
  VariableStore mVariables;

  EFI_SYSTEM_TABLE *mSystemTable = nullptr;
  EFI_BOOT_SERVICES *mBootServices = nullptr;
  EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;
  UINTN mConfigurationCapacity = 0;
};

// The CRC-32 the UEFI tables use (the IEEE 802.3 polynomial, reflected).
uint32_t Crc32(const void *Data, uint64_t Length);

// Every pointer slot after the header of a service table holds a function (used to check that
// no slot of a table was left empty).
template <typename Table>
bool EverySlotFilled(const Table &T) {
  const auto *Slots = reinterpret_cast<const VOID *const *>(reinterpret_cast<const uint8_t *>(&T) + sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0; Index < (sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *); Index++) {
    if (Slots[Index] == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace emu
