// The PEI face of the emulated firmware: the PEI services table that PEI modules receive, its PPI
// database, and the IA-32 place of the services pointer (the four bytes just below the IDT base).
//
// Semantics modules rely on:
//  - InstallPpi installs every descriptor of a list (each must carry the PPI flag, else nothing
//    is installed), then runs the callback notifications registered for each new PPI, in
//    registration order;
//  - NotifyPpi registers every descriptor of a list (each must carry a notify type, else nothing
//    is registered); a callback notification runs at once for each matching PPI that is already
//    installed, and later whenever a matching PPI is installed;
//  - LocatePpi finds the Instance-th installation of a GUID, in installation order;
//  - AllocatePool hands out PEI pool from the boot's pool, owned by the caller; never freed.
// Dispatch-time notifications are registered and reported but never run (there is no PEI
// dispatcher here; modules are started by the caller). Every other slot is a traced stub.
//
// The table's thunks reach this face through PeiServices::Current(): one PEI face exists at a
// time, on top of the boot (Firmware) alive at the time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Firmware/Firmware.h"
#include "Uefi/PiPei.h"

namespace emu {

class PeiServices {
 public:
  // The longest descriptor list accepted; a list without its terminator ends here with an error.
  static constexpr size_t MaxListLength = 64;
  // PEI pool comes in HOB-sized pieces.
  static constexpr uint64_t MaxPoolSize = 0xFFE0;

  struct InstalledPpi {
    EFI_GUID Guid;  // as installed (the descriptor may live in memory that goes away)
    VOID *Interface = nullptr;
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    std::string Owner;  // installing image, or the host component
  };

  struct Notification {
    EFI_GUID Guid;
    UINTN Flags = 0;
    const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = nullptr;
    CodeRef Function;
    std::string FunctionName;  // "PlatformPei+0x1a30"
    std::string Owner;
  };

  // Builds the table, the services pointer and an IDT in the arena of F, and points the
  // machine's IDT base at that IDT. Throws std::logic_error when another PEI face is alive.
  explicit PeiServices(Firmware &F);
  ~PeiServices();
  PeiServices(const PeiServices &) = delete;
  PeiServices &operator=(const PeiServices &) = delete;

  static PeiServices &Current();

  // What a PEI module receives as its PEI services pointer.
  CONST EFI_PEI_SERVICES **Pointer() const { return const_cast<CONST EFI_PEI_SERVICES **>(mPointer); }
  EFI_PEI_SERVICES *Table() const { return mTable; }
  uint64_t IdtBase() const { return mIdtBase; }
  Firmware &GetFirmware() const { return mFirmware; }

  // Installs a PPI of the firmware or of a fixture (Owner names it) through a descriptor built in
  // the arena; notifications run on the low stack as they would for a module's installation.
  EFI_STATUS Install(const EFI_GUID &Guid, VOID *Interface, const std::string &Owner);
  // The Instance-th installed PPI with Guid, or nullptr.
  VOID *Locate(const EFI_GUID &Guid, size_t Instance = 0) const;

  // Starts a PEI module the way the PEI dispatcher does: Entry(FileHandle, PeiServices) on the low
  // stack, traced. Throws ImageError when the image has no such entry point.
  EFI_STATUS CallEntry(HostImage &Image, const std::string &EntrySymbol);

  const std::vector<InstalledPpi> &Ppis() const { return mPpis; }
  const std::vector<Notification> &Notifications() const { return mNotifications; }

  // Callbacks an installation or a registration owes: for the PPIs [First, End) against the first
  // Snapshot notifications (AfterInstall), or for the notifications [First, End) against the first
  // Snapshot PPIs. The thunks trace the service call first and run them afterwards.
  struct Deferred {
    bool AfterInstall = false;
    size_t First = 0, End = 0, Snapshot = 0;
  };

  // The services behind the table, called by its thunks after the gate let the call through.
  // Arguments receives the trace text of the list.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List, const std::string &Caller, std::string &Arguments,
                        Deferred &Callbacks);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List, const std::string &Caller, std::string &Arguments,
                       Deferred &Callbacks);
  void RunCallbacks(const Deferred &Callbacks);
  EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
  EFI_BOOT_MODE BootMode() const { return mBootMode; }
  void SetBootMode(EFI_BOOT_MODE Mode) { mBootMode = Mode; }

 private:
  void BuildTable();
  void RunCallback(const Notification &N, const InstalledPpi &Ppi);
  // Walks a PPI or notify descriptor list (NULL, or up to its terminator), naming each GUID in
  // Arguments. Flaw names what is wrong with a descriptor ("" when it is sound). Returns the
  // terminator's index; nothing for a NULL list, and nothing with an error traced for Service for a
  // flawed descriptor or a list without a terminator in its first MaxListLength descriptors.
  template <typename DESCRIPTOR, typename FLAW>
  std::optional<size_t> CheckList(const DESCRIPTOR *List, const char *Service, const std::string &Kind,
                                  const std::string &Caller, std::string &Arguments, FLAW Flaw);

  Firmware &mFirmware;
  EFI_PEI_SERVICES *mTable = nullptr;
  EFI_PEI_SERVICES **mPointer = nullptr;  // the slot holding mTable
  uint64_t mIdtBase = 0;
  uint64_t mPreviousIdtBase = 0;
  EFI_BOOT_MODE mBootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<InstalledPpi> mPpis;
  std::vector<Notification> mNotifications;
};

}  // namespace emu
