// The firmware around one fuzzed library call, as small and as fast as a harness needs:
//  - boot services whose pool is the host heap, so that AddressSanitizer sees each block at its
//    exact size (the emulator's own pool lives in one arena and would hide small overruns);
//  - protocol look-ups answered from a table, installations recorded;
//  - a PCD protocol over a map, a configuration table, events that are only tokens;
//  - CopyMem that reaches addresses below 4 GiB (the board's physical space) through the seam
//    and host memory directly;
//  - a hardware seam that records port writes and debugger hand-overs, answers registers and
//    MSRs from maps, and always answers the halt-bypass query, so halts return.
// Constructing one points the module globals (mSystemTable, mBootServices) and mHostSeam at it;
// only one may exist at a time. A harness passes an emu::Machine's seam instead of the recording
// one when the code under test needs devices.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "HostSeamTable.h"
#include "Uefi.h"

namespace emu {

class FuzzFirmware {
 public:
  explicit FuzzFirmware(HOST_SEAM *Seam = nullptr);
  ~FuzzFirmware();  // frees every block still live
  FuzzFirmware(const FuzzFirmware &) = delete;
  FuzzFirmware &operator=(const FuzzFirmware &) = delete;

  // Pool. AllocatePool call n (counted from 0) fails with EFI_OUT_OF_RESOURCES when bit n % 8
  // of the mask is set. Allocate hands out a block the way AllocatePool does, for memory the
  // harness fills on behalf of other firmware.
  void FailAllocations(uint8_t Mask) { mFailMask = Mask; }
  void *Allocate(size_t Size);
  bool Live(const void *Block) const { return mLive.count(Block) != 0; }
  size_t AllocatePoolCalls() const { return mAllocateCalls; }
  const std::vector<const void *> &Freed() const { return mFreed; }

  // Protocols: what LocateProtocol answers for a GUID (EFI_NOT_FOUND when not set), and the
  // status InstallProtocolInterface returns.
  void Answer(const EFI_GUID &Guid, EFI_STATUS Status, void *Interface);
  EFI_STATUS InstallStatus = EFI_SUCCESS;
  size_t Installations() const { return mInstallations; }

  void AddConfigurationTable(const EFI_GUID &Guid, void *Table);

  // PCDs read through the PCD protocol (0 for a token not in the map); sets are stored. The
  // protocol is answered for gPcdProtocolGuid once OfferPcdProtocol is called.
  std::map<UINTN, uint64_t> Pcds;
  void OfferPcdProtocol();

  const std::vector<EFI_EVENT> &ClosedEvents() const { return mClosed; }

  // The recording seam's view of the machine.
  struct PortWrite {
    uint16_t Port;
    uint8_t Width;
    uint32_t Value;
  };
  struct HandOver {
    uint32_t Command;
    uint32_t Address;
    uint32_t Count;
  };
  std::vector<PortWrite> PortWrites;
  std::vector<HandOver> HandOvers;
  std::map<uint32_t, uint64_t> Registers;  // by HOST_SEAM_REGISTER
  std::map<uint32_t, uint64_t> Msrs;
  // The codes announced on port 0x80 right after the 0xDEAD marker on port 0xE0.
  std::vector<uint32_t> PostCodes() const;

  EFI_SYSTEM_TABLE *SystemTable() { return &mSt; }
  EFI_BOOT_SERVICES *BootServices() { return &mBs; }

  static FuzzFirmware &Current();

  // Called by the EFIAPI thunks.
  EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Guid, VOID **Interface);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_EVENT NewEvent() { return reinterpret_cast<EFI_EVENT>(++mNextEvent); }
  PCD_PROTOCOL &Pcd() { return mPcd; }
  void CountInstallation() { mInstallations++; }
  HOST_SEAM *Seam() const { return mActiveSeam; }

 private:
  struct Answered {
    EFI_GUID Guid;
    EFI_STATUS Status;
    void *Interface;
  };
  EFI_SYSTEM_TABLE mSt{};
  EFI_BOOT_SERVICES mBs{};
  EFI_RUNTIME_SERVICES mRt{};
  PCD_PROTOCOL mPcd{};
  HOST_SEAM mRecordingSeam{};
  HOST_SEAM *mActiveSeam = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> mConfiguration;
  std::vector<Answered> mAnswers;
  std::set<const void *> mLive;
  std::vector<const void *> mFreed;
  std::vector<EFI_EVENT> mClosed;
  uint8_t mFailMask = 0;
  size_t mAllocateCalls = 0;
  size_t mInstallations = 0;
  uintptr_t mNextEvent = 0x1000;
};

}  // namespace emu
