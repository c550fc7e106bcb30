/*
 * Exercises the boot-services table as module code sees it, through the fixture's system, boot and
 * runtime tables. The tests check the table wiring and the named stubs, CopyMem and SetMem against
 * devices attached to machine memory, Stall on the virtual clock, and the configuration table with
 * its checksum. They also check the TPL limits each service enforces. Test devices log each access
 * as "r" or "w", the width, "@" and the offset, and each test compares that log with the access
 * sequence it expects.
 */
#include <cstring>

#include "FirmwareFixture.h"
#include "TestImage.h"

namespace emu::test {
namespace {

// A memory-mapped register block that records every access it sees.
class RegisterBlock : public Device {
 public:
  std::string Name() const override { return "regs"; }
  // Returns only the byte at Offset whatever the width, which is enough for the single-byte
  // accesses this device is used with.
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    Accesses.push_back("r" + std::to_string(Width) + "@" + std::to_string(Offset));
    return Bytes[Offset];
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    Accesses.push_back("w" + std::to_string(Width) + "@" + std::to_string(Offset));
    Bytes[Offset] = static_cast<uint8_t>(Value);
  }
  // Each byte starts as 0x10 plus its offset, so a value read back shows where it came from:
  // offset 6 reads 0x16.
  uint8_t Bytes[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  std::vector<std::string> Accesses;
};

using BootServicesTest = FirmwareTest;

// The stubs ignore their arguments, so null pointers are passed freely. Each call must return
// EFI_UNSUPPORTED and leave an error naming its own service.
TEST_F(BootServicesTest, TheSystemTableLeadsToBothTablesAndEveryOtherSlotIsANamedStub) {
  EXPECT_EQ(St->BootServices, Bs);
  EXPECT_EQ(St->RuntimeServices, Rt);
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_TRUE(EverySlotFilled(*Bs));
  const struct {
    const char *Name;
    EFI_STATUS Status;
  } Stubs[] = {
      {"SetTimer", Bs->SetTimer(nullptr, TimerRelative, 10)},
      {"LoadImage", Bs->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, nullptr)},
      {"OpenProtocol", Bs->OpenProtocol(nullptr, &TestGuidA, nullptr, nullptr, nullptr, 0)},
      {"InstallMultipleProtocolInterfaces", Bs->InstallMultipleProtocolInterfaces(nullptr, nullptr)},
  };
  for (const auto &Stub : Stubs) {
    EXPECT_EQ(Stub.Status, EFI_UNSUPPORTED) << Stub.Name;
    EXPECT_TRUE(HasError(std::string("unsupported boot service ") + Stub.Name)) << Stub.Name;
  }
}

TEST_F(BootServicesTest, CopyMemAndSetMemReachDeviceRangesByteByByte) {
  RegisterBlock Regs;
  const uint64_t Base = 0xFED40000;
  // The device answers at this base address, and CopyMem is handed that address as an ordinary
  // pointer.
  M.Memory().Attach(Base, sizeof(Regs.Bytes), Regs);
  auto *Device = reinterpret_cast<VOID *>(Base);
  uint8_t Buffer[4] = {0xA0, 0xA1, 0xA2, 0xA3};

  // Two bytes are fewer than one 8-byte move, so they arrive as single-byte writes at offsets 0
  // and 1.
  Bs->CopyMem(Device, Buffer, 2);
  EXPECT_EQ(Regs.Accesses, (std::vector<std::string>{"w1@0", "w1@1"}));
  EXPECT_EQ(Regs.Bytes[1], 0xA1);

  Regs.Accesses.clear();
  // Reads offsets 4 to 6 into Buffer[0..2]; Buffer[2] gets 0x16 and Buffer[3] is outside the copy
  // and keeps 0xA3.
  Bs->CopyMem(Buffer, static_cast<uint8_t *>(Device) + 4, 3);
  EXPECT_EQ(Regs.Accesses, (std::vector<std::string>{"r1@4", "r1@5", "r1@6"}));
  EXPECT_EQ(Buffer[2], 0x16);
  EXPECT_EQ(Buffer[3], 0xA3);

  // Fills offsets 6 and 7, the last two bytes of the device.
  Bs->SetMem(static_cast<uint8_t *>(Device) + 6, 2, 0xEE);
  EXPECT_EQ(Regs.Bytes[7], 0xEE);
  // Detached before Regs leaves scope, so the memory map holds no reference to a destroyed device.
  M.Memory().Detach(Regs);
}

// The widths device memory sees from CopyMem and SetMem: 8-byte moves while 8 bytes remain (each
// reaching the device as the processor splits it into dwords), then single bytes; an overlapping
// copy upwards goes backwards a byte at a time.
TEST_F(BootServicesTest, CopyMemAndSetMemReachDevicesWithTheWidthsOfTheirMoves) {
  // Unlike RegisterBlock, this block moves Width bytes per access, so split multi-byte accesses
  // carry whole values.
  class Block : public Device {
   public:
    std::string Name() const override { return "block"; }
    uint32_t Read(uint64_t Offset, unsigned Width) override {
      Accesses.push_back("r" + std::to_string(Width) + "@" + std::to_string(Offset));
      uint32_t Value = 0;
      std::memcpy(&Value, Bytes + Offset, Width);
      return Value;
    }
    void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
      Accesses.push_back("w" + std::to_string(Width) + "@" + std::to_string(Offset));
      std::memcpy(Bytes + Offset, &Value, Width);
    }
    uint8_t Bytes[32] = {};
    std::vector<std::string> Accesses;
  };
  struct Case {
    const char *Name;
    void (*Run)(EFI_BOOT_SERVICES *Bs, uint8_t *Device, uint8_t *Memory);
    std::vector<std::string> Accesses;
  };
  // Traces: 13 bytes from offset 0 are one 8-byte move, seen as dwords at 0 and 4, then five
  // single bytes at 8 to 12. 10 bytes from offset 2 start with an 8-byte move over 2..9 that
  // splits at dword boundaries into widths 2, 4 and 2, then bytes 10 and 11. SetMem of 9 at offset
  // 1 splits its 8-byte store over 1..8 into 3, 4 and 1 bytes, then writes byte 9. The upward
  // overlap copies from the top byte down.
  const Case Cases[] = {
      {"13 bytes from the device", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *Mem) { Bs->CopyMem(Mem, D, 13); },
       {"r4@0", "r4@4", "r1@8", "r1@9", "r1@10", "r1@11", "r1@12"}},
      {"10 bytes from an offset of 2", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *Mem) { Bs->CopyMem(Mem, D + 2, 10); },
       {"r2@2", "r4@4", "r2@8", "r1@10", "r1@11"}},
      {"6 bytes: single bytes only", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *Mem) { Bs->CopyMem(Mem, D + 4, 6); },
       {"r1@4", "r1@5", "r1@6", "r1@7", "r1@8", "r1@9"}},
      {"8 bytes to the device", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *Mem) { Bs->CopyMem(D, Mem, 8); },
       {"w4@0", "w4@4"}},
      {"SetMem of 9 bytes at 1", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *) { Bs->SetMem(D + 1, 9, 0x5A); },
       {"w3@1", "w4@4", "w1@8", "w1@9"}},
      {"an overlapping copy upwards", [](EFI_BOOT_SERVICES *Bs, uint8_t *D, uint8_t *) { Bs->CopyMem(D + 1, D, 3); },
       {"r1@2", "w1@3", "r1@1", "w1@2", "r1@0", "w1@1"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh block per case, so every case starts from the same contents and an empty access log.
    Block Regs;
    for (uint8_t I = 0; I < sizeof(Regs.Bytes); I++) Regs.Bytes[I] = uint8_t(0x10 + I);
    const uint64_t Base = 0xFED40000;
    M.Memory().Attach(Base, sizeof(Regs.Bytes), Regs);
    uint8_t Memory[16] = {};
    C.Run(Bs, reinterpret_cast<uint8_t *>(Base), Memory);
    EXPECT_EQ(Regs.Accesses, C.Accesses);
    M.Memory().Detach(Regs);
  }
  // Repeats the offset-2 case to check that the 2-, 4- and 2-byte reads deliver the right values:
  // Memory[i] must equal 0x12 plus i.
  uint8_t Memory[16] = {};
  Block Regs;
  for (uint8_t I = 0; I < sizeof(Regs.Bytes); I++) Regs.Bytes[I] = uint8_t(0x10 + I);
  M.Memory().Attach(0xFED40000, sizeof(Regs.Bytes), Regs);
  Bs->CopyMem(Memory, reinterpret_cast<VOID *>(0xFED40002), 10);
  for (unsigned I = 0; I < 10; I++) EXPECT_EQ(Memory[I], 0x12 + I) << "the bytes arrive whole";
  M.Memory().Detach(Regs);
}

TEST_F(BootServicesTest, CopyMemOverlapsLikeMemmoveAndRefusesNullPointers) {
  uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // An upward overlap must copy from the top down, as memmove does: {1..8} becomes
  // {1,1,2,3,4,5,6,8}.
  Bs->CopyMem(Bytes + 1, Bytes, 6);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8), (std::vector<uint8_t>{1, 1, 2, 3, 4, 5, 6, 8}));
  // A downward overlap copies bottom up: the previous {1,1,2,3,4,5,6,8} becomes {1,2,3,4,5,6,6,8}.
  Bs->CopyMem(Bytes, Bytes + 1, 6);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 6, 8}));
  Bs->CopyMem(nullptr, Bytes, 4);
  EXPECT_TRUE(HasError("CopyMem with a null pointer"));
}

TEST_F(BootServicesTest, StallMovesOnlyTheVirtualClock) {
  const uint64_t Before = M.NowNs();
  // Stall takes microseconds, so 2500 advances the virtual clock by 2,500,000 ns.
  EXPECT_EQ(Bs->Stall(2500), EFI_SUCCESS);
  EXPECT_EQ(M.NowNs() - Before, 2500000u);
}

// Counts signals through the int that is passed as the context.
VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(BootServicesTest, ConfigurationTableEntriesAreAddedReplacedAndRemoved) {
  int Signals = 0;
  EFI_EVENT Event = nullptr;
  // Creates an event in the TestGuidA group so that installs under that GUID can be counted as
  // signals.
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Signals, &TestGuidA, &Event), EFI_SUCCESS);
  int TableA = 0, TableB = 0, TableA2 = 0;
  auto Entries = [&] {
    std::vector<std::pair<std::string, VOID *>> Out;
    for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
      Out.push_back({GuidText(St->ConfigurationTable[Index].VendorGuid), St->ConfigurationTable[Index].VendorTable});
    }
    return Out;
  };
  // The checksum is defined over the table with its CRC32 field set to zero, so the check zeroes
  // the field in a copy before recomputing.
  auto ChecksumHolds = [&] {
    EFI_SYSTEM_TABLE Copy = *St;
    Copy.Hdr.CRC32 = 0;
    return Crc32(&Copy, sizeof(Copy)) == St->Hdr.CRC32;
  };
  const std::string A = GuidText(TestGuidA), B = GuidText(TestGuidB);
  EXPECT_EQ(Bs->InstallConfigurationTable(&TestGuidA, &TableA), EFI_SUCCESS);
  EXPECT_EQ(Bs->InstallConfigurationTable(&TestGuidB, &TableB), EFI_SUCCESS);
  // A second install under TestGuidA replaces the entry in place, so A stays ahead of B and points
  // at TableA2.
  EXPECT_EQ(Bs->InstallConfigurationTable(&TestGuidA, &TableA2), EFI_SUCCESS);
  EXPECT_EQ(Entries(), (std::vector<std::pair<std::string, VOID *>>{{A, &TableA2}, {B, &TableB}}));
  // Only the two installs under TestGuidA signal that group; the install under TestGuidB does not.
  EXPECT_EQ(Signals, 2) << "installing under a GUID signals that event group";
  EXPECT_TRUE(ChecksumHolds());
  // A null table removes the entry; removing it again finds nothing, and a null GUID is refused.
  EXPECT_EQ(Bs->InstallConfigurationTable(&TestGuidA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Entries(), (std::vector<std::pair<std::string, VOID *>>{{B, &TableB}}));
  EXPECT_EQ(Bs->InstallConfigurationTable(&TestGuidA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &TableA), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(ChecksumHolds());
  // The entry array must live in the firmware arena.
  EXPECT_TRUE(F.Arena().Contains(St->ConfigurationTable));
}

TEST_F(BootServicesTest, ACallAboveTheServicesTplLimitIsATraceErrorNamingTheCaller) {
  // The image is loaded and its entry is run first, so that its exported helpers can call services
  // and errors name the image by offset.
  HostImage &Image = F.Images().Load(TestImagePath);
  ASSERT_EQ(F.CallEntry(Image, "TestImageEntry"), EFI_SUCCESS);
  auto Allocate = reinterpret_cast<TestImageAllocateFn>(Image.Symbol("TestImageAllocate"));
  auto CreateNotify = reinterpret_cast<TestImageCreateNotifyFn>(Image.Symbol("TestImageCreateNotify"));
  // Gives GetVariable a one-byte variable, so the call itself succeeds and only the TPL check can
  // fail.
  F.Variables().Set(u"Setup", gSetupVariableGuid, 0, {1});
  struct Case {
    const char *Call;
    EFI_TPL Tpl;
    const char *Error;  // the traced error's text up to the caller, or "" for none
  };
  const Case Cases[] = {
      {"AllocatePool", TPL_NOTIFY, ""},
      {"AllocatePool", TPL_HIGH_LEVEL, "AllocatePool called at TPL 31 by FirmwareTestImage+0x"},
      {"CreateEvent", TPL_NOTIFY, ""},
      {"CreateEvent", TPL_HIGH_LEVEL, "CreateEvent called at TPL 31 by FirmwareTestImage+0x"},
      {"GetVariable", TPL_CALLBACK, ""},
      {"GetVariable", TPL_NOTIFY, "GetVariable called at TPL 16 by host: allowed up to TPL 8 (TPL_CALLBACK)"},
      {"SignalEvent", TPL_HIGH_LEVEL, ""},
      {"WaitForEvent", TPL_APPLICATION, ""},
      {"WaitForEvent", TPL_CALLBACK, "WaitForEvent called at TPL 8 by host: allowed only at TPL 4 (TPL_APPLICATION)"},
  };
  std::vector<std::string> Log;
  Probe P{"signalled", &Log};
  EFI_EVENT Event = nullptr;
  // A TPL_NOTIFY event for the SignalEvent and WaitForEvent cases; a signal at TPL_HIGH_LEVEL is
  // only queued until RestoreTPL.
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &P, &Event), EFI_SUCCESS);
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Call) + " at " + std::to_string(C.Tpl));
    // Counts the errors before the call, so only errors traced during this case are examined.
    const size_t Before = Texts(EventKind::Error).size();
    const EFI_TPL Old = Bs->RaiseTPL(C.Tpl);
    const std::string Call = C.Call;
    VOID *Out = nullptr;
    UINT8 Byte = 0;
    UINTN Size = 1;
    UINTN Index = 0;
    if (Call == "AllocatePool") {
      EXPECT_EQ(Allocate(8, &Out), EFI_SUCCESS) << "the service runs all the same";
    } else if (Call == "CreateEvent") {
      EXPECT_EQ(CreateNotify(reinterpret_cast<EFI_EVENT *>(&Out)), EFI_SUCCESS);
    } else if (Call == "GetVariable") {
      EXPECT_EQ(Rt->GetVariable(u"Setup", &gSetupVariableGuid, nullptr, &Size, &Byte), EFI_SUCCESS);
    } else if (Call == "SignalEvent") {
      EXPECT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
    } else {
      Bs->WaitForEvent(1, &Event, &Index);
    }
    Bs->RestoreTPL(Old);
    const std::vector<std::string> Errors = Texts(EventKind::Error);
    std::vector<std::string> New(Errors.begin() + Before, Errors.end());
    // Errors beginning with "unsupported " are set aside, so only the TPL check's error is
    // counted.
    std::erase_if(New, [](const std::string &T) { return T.rfind("unsupported ", 0) == 0; });
    if (*C.Error == 0) {
      EXPECT_TRUE(New.empty()) << New.front();
    } else {
      ASSERT_EQ(New.size(), 1u);
      EXPECT_EQ(New[0].rfind(C.Error, 0), 0u) << New[0];
    }
  }
  // The two image-called errors hold an offset in their middle, so their tails are checked here
  // instead of in the table.
  EXPECT_TRUE(HasError(": allowed up to TPL 16 (TPL_NOTIFY)"));
  EXPECT_TRUE(HasError(": allowed below TPL 31 (TPL_HIGH_LEVEL)"));
}

}  // namespace
}  // namespace emu::test
