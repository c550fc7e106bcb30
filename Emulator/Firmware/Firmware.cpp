/*
 * Holds the process-wide pointer to the boot in progress and builds the boot's parts, wiring them
 * before publishing it: closing an event drops its protocol notify registrations, and unloading an
 * image runs ReportLeftovers. It also keeps the system table's configuration entries and CRC
 * current, calls image entry points on the low stack, and copies and fills memory with
 * device-visible access widths. Every service passes EnterService, which adds the TPL check to the
 * gate's counting and fault plan.
 */
#include "Firmware/Firmware.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "Firmware/ConfigurationTable.h"
#include "Firmware/Text.h"
#include "Firmware/TplLimits.h"

namespace emu {

namespace {

// Set last in the constructor and cleared first in the destructor; Current() and CurrentOrNull()
// read it.
Firmware *gCurrent = nullptr;

// Marks the handle of an image started through CallEntry; the interface records which image.
constexpr EFI_GUID HostImageProtocolGuid = {0x5D1F8A8E, 0x3C2B, 0x4F7A, {0x9B, 0x61, 0x0E, 0x47, 0xA2, 0xD3, 0x18, 0xC4}};
struct HostImageRecord {
  UINT32 Signature;  // "HIMG"
  UINT32 ImageId;
};

const CHAR16 VendorName[] = u"Emulated board firmware";

}  // namespace

uint32_t Crc32(const void *Data, uint64_t Length) {
  // Built once, on the first call.
  static const auto Table = [] {
    std::array<uint32_t, 256> T{};
    for (uint32_t Index = 0; Index < 256; Index++) {
      uint32_t C = Index;
      for (int Bit = 0; Bit < 8; Bit++) {
        C = (C & 1) != 0 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      }
      T[Index] = C;
    }
    return T;
  }();
  // Initial and final inversion of the reflected CRC: the bytes "123456789" give 0xCBF43926.
  uint32_t Crc = 0xFFFFFFFFu;
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (uint64_t Index = 0; Index < Length; Index++) {
    Crc = Table[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

Firmware &Firmware::Current() {
  if (gCurrent == nullptr) {
    throw std::logic_error("a firmware service was called with no boot in progress");
  }
  return *gCurrent;
}

Firmware *Firmware::CurrentOrNull() { return gCurrent; }

Firmware::Firmware(Machine &M, FirmwareOptions Options) : mMachine(M) {
  // One boot at a time, since the thunks find their boot through gCurrent.
  if (gCurrent != nullptr) {
    throw std::runtime_error("another firmware boot is still alive in this process");
  }
  mArena = std::make_unique<LowMemory>(Options.ArenaBase, Options.ArenaSize);
  mMachine.SetDirectMemory(mArena->Base(), mArena->Size());
  mBootPool = std::make_unique<Pool>("pool", mArena->Carve(Options.PoolSize, 4096, "boot-services pool"),
                                     Options.PoolSize, GetTrace());
  mSmramPool = std::make_unique<Pool>("smram pool", mArena->Carve(Options.SmramSize, 4096, "SMRAM"), Options.SmramSize,
                                      GetTrace());
  mRunner = std::make_unique<Runner>(*mArena, Options.StackSize);
  mImages = std::make_unique<ImageLoader>(mMachine);
  mGate = std::make_unique<ServiceGate>(GetTrace(), *mImages);
  mEvents = std::make_unique<EventSystem>(*mArena, *mImages, GetTrace());
  mProtocols = std::make_unique<ProtocolDatabase>(*mArena, mEvents.get());
  mPcds = std::make_unique<PcdDatabase>(GetTrace());
  mPcds->SetAllocator([this](uint64_t Size) { return mArena->Carve(Size, 8, "PCD pointer storage"); });
  mEvents->AddCloseListener([this](EFI_EVENT Event) { mProtocols->ForgetEvent(Event); });
  mImages->AddUnloadHook([this](const HostImage &Image) { ReportLeftovers(Image); });

  BuildBootServices();
  BuildRuntimeServices();
  BuildSystemTable();
  // Published last, so a throw above leaves no current boot behind.
  gCurrent = this;
}

Firmware::~Firmware() {
  gCurrent = nullptr;
  // The boot is over: what the images leave registered no longer matters.
  mImages->ClearUnloadHooks();
  mImages.reset();
  mMachine.SetDirectMemory(0, 0);
}

void Firmware::BuildSystemTable() {
  mSystemTable = static_cast<EFI_SYSTEM_TABLE *>(mArena->Carve(sizeof(EFI_SYSTEM_TABLE), 16, "system table"));
  auto *Vendor = static_cast<CHAR16 *>(mArena->Carve(sizeof(VendorName), 8, "firmware vendor"));
  std::memcpy(Vendor, VendorName, sizeof(VendorName));
  mSystemTable->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  mSystemTable->Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  mSystemTable->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  mSystemTable->FirmwareVendor = Vendor;
  mSystemTable->FirmwareRevision = 0x00010000;
  mSystemTable->RuntimeServices = mRuntimeServices;
  mSystemTable->BootServices = mBootServices;
  mSystemTable->NumberOfTableEntries = 0;
  mSystemTable->ConfigurationTable = nullptr;
  UpdateSystemTableChecksum();
}

void Firmware::UpdateSystemTableChecksum() {
  // The CRC field lies inside the header it covers, so it is zero while the sum is taken.
  mSystemTable->Hdr.CRC32 = 0;
  mSystemTable->Hdr.CRC32 = Crc32(mSystemTable, mSystemTable->Hdr.HeaderSize);
}

EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  // The view writes the count and pointer straight into the system table; the first growth makes
  // room for 8 entries.
  EFI_STATUS Status = UpdateConfigurationTable(
      {mSystemTable->ConfigurationTable, mSystemTable->NumberOfTableEntries, mConfigurationCapacity}, *mArena, 8,
      "configuration table", Guid, Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Count and pointer changed, so the checksum is recomputed.
  UpdateSystemTableChecksum();
  // Only an install or replacement signals the GUID's event group; a removal signals nothing.
  if (Table != nullptr) {
    mEvents->SignalGroup(Guid);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::CallEntry(HostImage &Image, const std::string &EntrySymbol, EFI_HANDLE ImageHandle) {
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Image.Symbol(EntrySymbol));
  if (Entry == nullptr) {
    throw ImageError(Image.Path + ": image " + Image.Name + " has no entry point " + EntrySymbol);
  }
  // A fresh handle comes from installing a record that names the image.
  if (ImageHandle == nullptr) {
    auto *Record = static_cast<HostImageRecord *>(mArena->Carve(sizeof(HostImageRecord), 8, "image record"));
    Record->Signature = 0x474D4948;  // "HIMG"
    Record->ImageId = Image.Id;
    mProtocols->Install(&ImageHandle, &HostImageProtocolGuid, EFI_NATIVE_INTERFACE, Record, "firmware");
  }
  // Stays EFI_LOAD_ERROR when CheckCall refuses the entry point.
  EFI_STATUS Status = EFI_LOAD_ERROR;
  Run([&] {
    if (!mImages->CheckCall(reinterpret_cast<const void *>(Entry), "entry point " + EntrySymbol)) {
      return;
    }
    GetTrace().Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(ImageHandle), .Who = Image.Name,
                    .What = "entry", .Text = "entry " + EntrySymbol + " of " + Image.Name});
    Status = Entry(ImageHandle, mSystemTable);
  });
  // Traced even when the entry point did not run.
  GetTrace().Add({.Kind = EventKind::Phase, .Value = Status, .Who = Image.Name, .What = "entry-return",
                  .Text = Image.Name + " returned " + StatusName(Status)});
  return Status;
}

namespace {

bool InDevice(Machine &M, uint64_t Address, uint64_t Length) {
  for (const Bus::Range &R : M.Memory().Ranges()) {
    // Overlap of half-open ranges: a range at 0x1000 of size 0x100 and an 8-byte access at 0xFFC
    // overlap, since 0xFFC < 0x1100 and 0x1000 < 0x1004.
    if (Address < R.Base + R.Size && R.Base < Address + Length) {
      return true;
    }
  }
  return false;
}

}  // namespace

// One unit of a copy or fill as the processor performs it: device memory through the machine (which
// splits it into byte-enabled dwords for the device), other memory directly.
uint64_t Firmware::LoadUnit(uint64_t Address, unsigned Width) {
  if (InDevice(mMachine, Address, Width)) return Width == 8 ? mMachine.MemRead64(Address) : mMachine.MemRead(Address, Width);
  uint64_t Value = 0;
  std::memcpy(&Value, reinterpret_cast<const void *>(Address), Width);
  return Value;
}

void Firmware::StoreUnit(uint64_t Address, unsigned Width, uint64_t Value) {
  if (!InDevice(mMachine, Address, Width)) {
    std::memcpy(reinterpret_cast<void *>(Address), &Value, Width);
  } else if (Width == 8) {
    mMachine.MemWrite64(Address, Value);
  } else {
    // Narrower widths pass the low 32 bits; the copy and fill below use widths 1 and 8 only.
    mMachine.MemWrite(Address, Width, uint32_t(Value));
  }
}

void Firmware::CopyMemory(VOID *Destination, const VOID *Source, uint64_t Length) {
  if (Length == 0 || Destination == Source) {
    return;
  }
  const uint64_t D = reinterpret_cast<uint64_t>(Destination);
  const uint64_t S = reinterpret_cast<uint64_t>(Source);
  // With no device on either side, memmove handles any overlap itself.
  if (!InDevice(mMachine, D, Length) && !InDevice(mMachine, S, Length)) {
    std::memmove(Destination, Source, Length);
    return;
  }
  // Source 0x100, destination 0x104, length 16: 4 < 16, so bytes go from index 15 down to 0, and
  // none is overwritten before it is read.
  if (D > S && D - S < Length) {
    for (uint64_t Index = Length; Index-- > 0;) StoreUnit(D + Index, 1, LoadUnit(S + Index, 1));
    return;
  }
  uint64_t Done = 0;
  // 13 bytes: one 8-byte unit, then five single bytes.
  for (; Length - Done >= 8; Done += 8) StoreUnit(D + Done, 8, LoadUnit(S + Done, 8));
  for (; Done < Length; Done++) StoreUnit(D + Done, 1, LoadUnit(S + Done, 1));
}

void Firmware::FillMemory(VOID *Buffer, uint64_t Length, uint8_t Value) {
  const uint64_t B = reinterpret_cast<uint64_t>(Buffer);
  if (!InDevice(mMachine, B, Length)) {
    std::memset(Buffer, Value, Length);
    return;
  }
  uint64_t Done = 0;
  // The multiply repeats the byte in all 8 lanes: 0xAB gives 0xABABABABABABABAB.
  for (; Length - Done >= 8; Done += 8) StoreUnit(B + Done, 8, Value * 0x0101010101010101ull);
  for (; Done < Length; Done++) StoreUnit(B + Done, 1, Value);
}

ServiceCall Firmware::EnterService(const char *Name, const void *ReturnAddress, bool CanFail) {
  ServiceCall Call = mGate->Enter(Name, ReturnAddress, CanFail);
  const EFI_TPL Tpl = mEvents->CurrentTpl();
  // A service without a limit is not checked.
  const std::optional<TplLimit> Limit = TplLimitOf(Name);
  // Only traced; the call goes on with its planned fault or warning.
  if (Limit && !Limit->Allows(Tpl)) {
    GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(ReturnAddress), .Value = Tpl,
                    .Who = Call.Caller(), .What = "tpl",
                    .Text = std::string(Name) + " called at TPL " + std::to_string(Tpl) + " by " +
                            mImages->Describe(ReturnAddress) + ": allowed " + Limit->Describe()});
  }
  return Call;
}

EFI_STATUS Firmware::Unsupported(const char *Kind, const char *Name, const void *ReturnAddress) {
  ServiceCall Call = EnterService(Name, ReturnAddress);
  // A planned fault is returned without the unsupported trace.
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), "");
  }
  GetTrace().Add({.Kind = EventKind::Error, .Who = Call.Caller(), .What = Name,
                  .Text = std::string("unsupported ") + Kind + " " + Name});
  // A planned warning leaves EFI_UNSUPPORTED as it is, since Outcome replaces only a success.
  return Call.Finish(EFI_UNSUPPORTED, "");
}

void Firmware::ReportLeftovers(const HostImage &Image) {
  for (const ProtocolDatabase::Interface &I : mProtocols->Interfaces()) {
    // An interface counts as the image's when its pointer lies inside the image.
    if (Image.Contains(I.Pointer)) {
      GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(I.Pointer), .Who = Image.Name,
                      .What = "image-unload",
                      .Text = "image " + Image.Name + " unloaded while its " + GuidName(&I.Protocol) +
                              " interface is still installed"});
    }
  }
  for (const EventSystem::Event *E : mEvents->Live()) {
    // Events count by their notify function's address; the events are only reported, not closed.
    if (E->Notify != nullptr && Image.Contains(reinterpret_cast<const void *>(E->Notify))) {
      GetTrace().Add({.Kind = EventKind::Error, .Address = reinterpret_cast<uint64_t>(E->Handle), .Who = Image.Name,
                      .What = "image-unload",
                      .Text = "image " + Image.Name + " unloaded while its event " + E->NotifyName + " is still open"});
    }
  }
}

std::string Firmware::OwnershipReport() const {
  std::string Out;
  for (const Pool *P : {mBootPool.get(), mSmramPool.get()}) {
    const std::string Report = P->OwnershipReport();
    // Pools with nothing live are left out.
    if (!Report.empty()) {
      Out += P->Name() + ":\n" + Report;
    }
  }
  return Out;
}

}  // namespace emu
