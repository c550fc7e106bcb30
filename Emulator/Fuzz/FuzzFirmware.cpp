/*
 * Implements the fuzzing firmware: free EFIAPI thunks fill the boot-services table and the PCD
 * protocol, and each forwards to the one live instance reached through gCurrent. The constructor
 * registers that instance, wires the tables, builds the recording seam over the instance's maps
 * and vectors, and points the module globals at them; the destructor frees each still-live block
 * and clears those globals. Pool blocks come from malloc and are tracked in mLive, so FreePool can
 * reject a pointer it never handed out. Events, handles and registrations are all increasing
 * integer tokens from NewEvent.
 */
#include "Fuzz/FuzzFirmware.h"

#include <cstdlib>
#include <cstring>

#include "ModuleGlobals.h"

// Declared with C linkage so the constructor can point the library's seam global at the active
// seam and the destructor can clear it.
extern "C" HOST_SEAM *mHostSeam;

namespace emu {

namespace {

// Set by the constructor, which aborts if it is already set, and cleared by the destructor;
// Current dereferences it unchecked, so every thunk needs an instance alive.
FuzzFirmware *gCurrent = nullptr;

// Addresses below 4 GiB are the board's physical space (devices), reached through the seam;
// the host heap lies far above.
constexpr uint64_t kPhysicalLimit = 0x100000000ULL;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  return FuzzFirmware::Current().AllocatePool(Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return FuzzFirmware::Current().FreePool(Buffer); }
EFI_STATUS EFIAPI LocateProtocolThunk(CONST EFI_GUID *Guid, VOID *, VOID **Interface) {
  return FuzzFirmware::Current().LocateProtocol(Guid, Interface);
}
// Every call is counted, failing ones included. Only on success, and only when the caller asks for
// a new handle (non-null pointer to a null handle), is a fresh token written. GUID and interface
// are ignored, so an installation never makes LocateProtocol find anything.
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, CONST EFI_GUID *, EFI_INTERFACE_TYPE, VOID *) {
  FuzzFirmware &F = FuzzFirmware::Current();
  F.CountInstallation();
  if (F.InstallStatus == EFI_SUCCESS && Handle != nullptr && *Handle == nullptr) {
    *Handle = reinterpret_cast<EFI_HANDLE>(F.NewEvent());
  }
  return F.InstallStatus;
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE, CONST EFI_GUID *, VOID *) { return EFI_SUCCESS; }
// The notify function and context are discarded, so no event created here ever runs a
// notification.
EFI_STATUS EFIAPI CreateEventThunk(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *Event) {
  *Event = FuzzFirmware::Current().NewEvent();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateEventExThunk(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, CONST VOID *, CONST EFI_GUID *,
                                     EFI_EVENT *Event) {
  *Event = FuzzFirmware::Current().NewEvent();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(CONST EFI_GUID *, EFI_EVENT, VOID **Registration) {
  *Registration = reinterpret_cast<VOID *>(FuzzFirmware::Current().NewEvent());
  return EFI_SUCCESS;
}
// Nothing to signal: no event holds a notify function.
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) { return FuzzFirmware::Current().CloseEvent(Event); }
EFI_STATUS EFIAPI StallThunk(UINTN) { return EFI_SUCCESS; }

// Addresses below 4 GiB go to the seam one byte at a time (0xFED00000 becomes MemRead of width 1);
// higher ones are host pointers read directly.
uint8_t ReadByte(uint64_t Address) {
  if (Address < kPhysicalLimit) {
    HOST_SEAM *Seam = FuzzFirmware::Current().Seam();
    return uint8_t(Seam->MemRead(Seam->Context, Address, 1));
  }
  return *reinterpret_cast<const uint8_t *>(Address);
}
void WriteByte(uint64_t Address, uint8_t Value) {
  if (Address < kPhysicalLimit) {
    HOST_SEAM *Seam = FuzzFirmware::Current().Seam();
    Seam->MemWrite(Seam->Context, Address, 1, Value);
    return;
  }
  *reinterpret_cast<uint8_t *>(Address) = Value;
}
// When both ends are host memory, memmove copies and handles overlap; otherwise the copy goes byte
// by byte, lowest address first, so either end may lie in device space.
VOID EFIAPI CopyMemThunk(VOID *Destination, VOID *Source, UINTN Length) {
  const auto To = reinterpret_cast<uint64_t>(Destination);
  const auto From = reinterpret_cast<uint64_t>(Source);
  if (To >= kPhysicalLimit && From >= kPhysicalLimit) {
    std::memmove(Destination, Source, Length);
    return;
  }
  for (UINTN I = 0; I < Length; I++) WriteByte(To + I, ReadByte(From + I));
}
// Writes host memory directly; unlike CopyMem it never routes through the seam.
VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

// A token not in the map reads 0; the narrower getters truncate, so a stored 0x1234 reads as 0x34
// through Get8.
UINT64 PcdValue(UINTN Token) {
  const auto &Pcds = FuzzFirmware::Current().Pcds;
  auto It = Pcds.find(Token);
  return It != Pcds.end() ? It->second : 0;
}
UINT8 EFIAPI PcdGet8(UINTN Token) { return UINT8(PcdValue(Token)); }
UINT16 EFIAPI PcdGet16(UINTN Token) { return UINT16(PcdValue(Token)); }
UINT32 EFIAPI PcdGet32(UINTN Token) { return UINT32(PcdValue(Token)); }
UINT64 EFIAPI PcdGet64(UINTN Token) { return PcdValue(Token); }
// The setters widen into the same map, so a later get of any width reads the value back.
EFI_STATUS EFIAPI PcdSet8(UINTN Token, UINT8 Value) {
  FuzzFirmware::Current().Pcds[Token] = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PcdSet32(UINTN Token, UINT32 Value) {
  FuzzFirmware::Current().Pcds[Token] = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PcdSet64(UINTN Token, UINT64 Value) {
  FuzzFirmware::Current().Pcds[Token] = Value;
  return EFI_SUCCESS;
}

// The recording seam.
FuzzFirmware &Owner(VOID *Context) { return *static_cast<FuzzFirmware *>(Context); }
// Every port reads as all ones of its width: width 1 gives (1 << 8) - 1 = 0xFF. Width 4 is
// answered directly because shifting a 32-bit 1 by 32 is not defined in C++.
UINT32 SeamIoRead(VOID *, UINT16, UINT8 Width) { return Width == 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }
VOID SeamIoWrite(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  Owner(Context).PortWrites.push_back({Port, Width, Value});
}
UINT32 SeamMemRead(VOID *, UINT64, UINT8 Width) { return Width == 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }
// Memory writes are dropped, so a later read still answers all ones.
VOID SeamMemWrite(VOID *, UINT64, UINT8, UINT32) {}
UINT64 SeamMsrRead(VOID *Context, UINT32 Index) {
  auto It = Owner(Context).Msrs.find(Index);
  return It != Owner(Context).Msrs.end() ? It->second : 0;
}
VOID SeamMsrWrite(VOID *Context, UINT32 Index, UINT64 Value) { Owner(Context).Msrs[Index] = Value; }
UINT64 SeamRegisterRead(VOID *Context, UINT32 Register) {
  auto It = Owner(Context).Registers.find(Register);
  return It != Owner(Context).Registers.end() ? It->second : 0;
}
VOID SeamRegisterWrite(VOID *Context, UINT32 Register, UINT64 Value) { Owner(Context).Registers[Register] = Value; }
// One counter for the whole process, shared by every instance and never reset, so each read
// returns a larger value.
UINT64 SeamTscRead(VOID *) {
  static UINT64 Counter = 0;
  return ++Counter;
}
VOID SeamPause(VOID *) {}
UINT16 SeamHaltBypass(VOID *, UINT32) { return 1; }
UINTN SeamIdtBase(VOID *) { return 0; }
VOID SeamOutToDebugger(VOID *Context, UINT32 Command, UINT32 Address, UINT32 Count) {
  Owner(Context).HandOvers.push_back({Command, Address, Count});
}

}  // namespace

FuzzFirmware &FuzzFirmware::Current() { return *gCurrent; }

FuzzFirmware::FuzzFirmware(HOST_SEAM *Seam) {
  if (gCurrent != nullptr) std::abort();
  gCurrent = this;

  mBs.AllocatePool = AllocatePoolThunk;
  mBs.FreePool = FreePoolThunk;
  mBs.LocateProtocol = LocateProtocolThunk;
  mBs.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  mBs.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  mBs.CreateEvent = CreateEventThunk;
  mBs.CreateEventEx = CreateEventExThunk;
  mBs.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  mBs.SignalEvent = SignalEventThunk;
  mBs.CloseEvent = CloseEventThunk;
  mBs.Stall = StallThunk;
  mBs.CopyMem = CopyMemThunk;
  mBs.SetMem = SetMemThunk;
  mSt.BootServices = &mBs;
  mSt.RuntimeServices = &mRt;

  mPcd.Get8 = PcdGet8;
  mPcd.Get16 = PcdGet16;
  mPcd.Get32 = PcdGet32;
  mPcd.Get64 = PcdGet64;
  mPcd.Set8 = PcdSet8;
  mPcd.Set32 = PcdSet32;
  mPcd.Set64 = PcdSet64;

  // The context is this instance, which is how Owner reaches the maps and vectors the seam
  // functions fill.
  mRecordingSeam = {this,          SeamIoRead,  SeamIoWrite,    SeamMemRead,    SeamMemWrite,
                    SeamMsrRead,   SeamMsrWrite, SeamRegisterRead, SeamRegisterWrite, SeamTscRead,
                    SeamPause,     SeamHaltBypass, SeamIdtBase,  SeamOutToDebugger};
  // With a caller's seam, the recording functions are never installed, so nothing here records
  // port writes or hand-overs.
  mActiveSeam = Seam != nullptr ? Seam : &mRecordingSeam;

  ::mImageHandle = reinterpret_cast<EFI_HANDLE>(NewEvent());
  ::mSystemTable = &mSt;
  ::mBootServices = &mBs;
  ::mRuntimeServices = &mRt;
  ::mHostSeam = mActiveSeam;
}

// Only blocks still in mLive are freed; blocks FreePool already released are not touched again.
FuzzFirmware::~FuzzFirmware() {
  for (const void *Block : mLive) std::free(const_cast<void *>(Block));
  ::mImageHandle = nullptr;
  ::mSystemTable = nullptr;
  ::mBootServices = nullptr;
  ::mRuntimeServices = nullptr;
  ::mHostSeam = nullptr;
  gCurrent = nullptr;
}

void *FuzzFirmware::Allocate(size_t Size) {
  // A zero size still gets a block of its own, as from the firmware's pool.
  void *Block = std::malloc(Size != 0 ? Size : 1);
  // Tracking every block is what lets FreePool tell its own pointers from foreign ones and lets
  // Live answer.
  mLive.insert(Block);
  return Block;
}

EFI_STATUS FuzzFirmware::AllocatePool(UINTN Size, VOID **Buffer) {
  // The counter advances before the null check, so even a rejected call uses up a mask bit. Mask
  // 0x05 fails calls 0, 2, 8, 10 and so on.
  const size_t Call = mAllocateCalls++;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // More than any harness input can ask for: the pool is exhausted.
  if ((mFailMask >> (Call % 8) & 1) != 0 || Size > (64u << 20)) return EFI_OUT_OF_RESOURCES;
  *Buffer = Allocate(Size);
  return EFI_SUCCESS;
}

EFI_STATUS FuzzFirmware::FreePool(VOID *Buffer) {
  // erase finds nothing for a foreign pointer or one freed before, and both abort; accepted
  // pointers are kept in order in mFreed.
  if (mLive.erase(Buffer) == 0) {
    // The firmware refuses a pointer it never handed out; for a harness that is a finding.
    std::abort();
  }
  std::free(Buffer);
  mFreed.push_back(Buffer);
  return EFI_SUCCESS;
}

// An existing entry for the same GUID is overwritten, so the last answer given for a GUID wins.
void FuzzFirmware::Answer(const EFI_GUID &Guid, EFI_STATUS Status, void *Interface) {
  for (Answered &A : mAnswers) {
    if (SameGuid(A.Guid, Guid)) {
      A = {Guid, Status, Interface};
      return;
    }
  }
  mAnswers.push_back({Guid, Status, Interface});
}

void FuzzFirmware::OfferPcdProtocol() { Answer(gPcdProtocolGuid, EFI_SUCCESS, &mPcd); }

EFI_STATUS FuzzFirmware::LocateProtocol(const EFI_GUID *Guid, VOID **Interface) {
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const Answered &A : mAnswers) {
    if (SameGuid(A.Guid, *Guid)) {
      // A non-success answer returns its status and leaves *Interface as the caller had it.
      if (A.Status == EFI_SUCCESS) *Interface = A.Interface;
      return A.Status;
    }
  }
  return EFI_NOT_FOUND;
}

// Every close is recorded and accepted, unknown or repeated events included.
EFI_STATUS FuzzFirmware::CloseEvent(EFI_EVENT Event) {
  mClosed.push_back(Event);
  return EFI_SUCCESS;
}

void FuzzFirmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  mConfiguration.push_back({Guid, Table});
  // The pointer is refreshed after every push because vector growth may move the entries; a
  // repeated GUID adds a second entry.
  mSt.ConfigurationTable = mConfiguration.data();
  mSt.NumberOfTableEntries = mConfiguration.size();
}

std::vector<uint32_t> FuzzFirmware::PostCodes() const {
  std::vector<uint32_t> Codes;
  // Looks only at adjacent pairs: writes (0xE0, 2, 0xDEAD) then (0x80, 4, 0x12) yield 0x12, while
  // a marker with another write between, or a marker that is the last write, yields nothing.
  for (size_t I = 0; I + 1 < PortWrites.size(); I++) {
    const PortWrite &Marker = PortWrites[I];
    const PortWrite &Code = PortWrites[I + 1];
    if (Marker.Port == 0xE0 && Marker.Width == 2 && Marker.Value == 0xDEAD && Code.Port == 0x80 && Code.Width == 4) {
      Codes.push_back(Code.Value);
    }
  }
  return Codes;
}

}  // namespace emu
