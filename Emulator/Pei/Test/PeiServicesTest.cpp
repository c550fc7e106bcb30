// The PEI face's PPI database as modules rely on it: notifications for PPIs installed earlier and
// later, lookup by instance, whole-list checks, pool, and the services pointer below the IDT.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Firmware/Firmware.h"
#include "Pei/PeiServices.h"

namespace {

constexpr EFI_GUID GuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID GuidB = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each callback appends "name:value", reading the interface as an int, so tests can check which
// notifications ran, for which PPI and in what order. The fixture clears it before each test.
std::vector<std::string> gCalls;

EFI_STATUS EFIAPI RecordFirst(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  gCalls.push_back("first:" + std::to_string(*static_cast<int *>(Ppi)));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordSecond(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  gCalls.push_back("second:" + std::to_string(*static_cast<int *>(Ppi)));
  return EFI_SUCCESS;
}

class PeiServicesTest : public testing::Test {
 protected:
  PeiServicesTest() { gCalls.clear(); }

  // These helpers call through the services table as a module would, so the thunks' gate and
  // tracing are exercised too.
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List) { return (*Pei.Pointer())->InstallPpi(Pei.Pointer(), List); }
  EFI_STATUS Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *List) { return (*Pei.Pointer())->NotifyPpi(Pei.Pointer(), List); }
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, VOID **Ppi) {
    return (*Pei.Pointer())->LocatePpi(Pei.Pointer(), Guid, Instance, nullptr, Ppi);
  }

  emu::Machine Machine;
  emu::Firmware Firmware{Machine};
  emu::PeiServices Pei{Firmware};
  // The PPI interfaces are these ints, so each callback record shows which installation triggered
  // it.
  int One = 1, Two = 2, Three = 3;
};

// The last descriptor of a list must carry the terminator together with its type flag.
constexpr UINTN PpiLast = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN CallbackLast = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

TEST_F(PeiServicesTest, CallbacksRunForInstalledAndLaterPpisInRegistrationOrder) {
  const EFI_PEI_PPI_DESCRIPTOR First = {PpiLast, &GuidA, &One};
  ASSERT_EQ(Install(&First), EFI_SUCCESS);

  const EFI_PEI_NOTIFY_DESCRIPTOR Notifications[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, RecordFirst},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &GuidA, RecordSecond},  // dispatch-time: never run here
      {CallbackLast, &GuidB, RecordSecond}};
  ASSERT_EQ(Notify(Notifications), EFI_SUCCESS);
  const EFI_PEI_NOTIFY_DESCRIPTOR Late = {CallbackLast, &GuidA, RecordSecond};
  ASSERT_EQ(Notify(&Late), EFI_SUCCESS);

  const EFI_PEI_PPI_DESCRIPTOR Both[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, &Two}, {PpiLast, &GuidA, &Three}};
  ASSERT_EQ(Install(Both), EFI_SUCCESS);

  // "first:1" and "second:1" run at registration, since GuidA (One) is already installed. The
  // dispatch entry never runs, and the GuidB callback waits. Installing Both then runs callbacks
  // per PPI in installation order, with the notifications in registration order: GuidB gives
  // "second:2", and GuidA gives "first:3" then "second:3".
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first:1", "second:1", "second:2", "first:3", "second:3"}));
}

TEST_F(PeiServicesTest, LocatesByInstanceInInstallationOrder) {
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &One}, {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, &Two}, {PpiLast, &GuidA, &Three}};
  ASSERT_EQ(Install(List), EFI_SUCCESS);

  struct Row {
    const EFI_GUID *Guid;
    UINTN Instance;
    EFI_STATUS Status;
    VOID *Ppi;
  };
  // The list installs A, B, A, so instance 1 of GuidA is Three, and instance 2 is past the end. A
  // failed lookup leaves Ppi null.
  for (const Row &R : {Row{&GuidA, 0, EFI_SUCCESS, &One}, Row{&GuidA, 1, EFI_SUCCESS, &Three},
                       Row{&GuidA, 2, EFI_NOT_FOUND, nullptr}, Row{&GuidB, 0, EFI_SUCCESS, &Two},
                       Row{nullptr, 0, EFI_INVALID_PARAMETER, nullptr}}) {
    VOID *Ppi = nullptr;
    EXPECT_EQ(Locate(R.Guid, R.Instance, &Ppi), R.Status) << R.Instance;
    EXPECT_EQ(Ppi, R.Ppi);
  }
  // A NULL output pointer is refused even though GuidA is installed.
  EXPECT_EQ(Locate(&GuidA, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PeiServicesTest, RefusesABadListWholeAndInstallsNothing) {
  const EFI_PEI_PPI_DESCRIPTOR MissingFlag[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &One},
                                                {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidB, &Two}};
  // Sixty-five descriptors, none with the terminator, so the check gives up after the first
  // MaxListLength.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Unterminated(emu::PeiServices::MaxListLength + 1,
                                                   {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &One});
  const EFI_PEI_NOTIFY_DESCRIPTOR NoType = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, RecordFirst};
  const EFI_PEI_NOTIFY_DESCRIPTOR NoFunction = {CallbackLast, &GuidA, nullptr};

  const EFI_PEI_NOTIFY_DESCRIPTOR NoGuid = {CallbackLast, nullptr, RecordFirst};

  // Each refusal is traced as an error that names what is wrong with the list.
  auto LastError = [&] {
    const auto &Events = Machine.GetTrace().Events();
    for (auto Event = Events.rbegin(); Event != Events.rend(); ++Event) {
      if (Event->Kind == emu::EventKind::Error) {
        return Event->Text;
      }
    }
    return std::string();
  };
  EXPECT_EQ(Install(MissingFlag), EFI_INVALID_PARAMETER);
  // Descriptor 0 is sound, yet the whole list is refused because descriptor 1 carries only the
  // terminator.
  EXPECT_EQ(LastError(), "PPI descriptor 1 has flags 0x80000000 without the PPI flag");
  EXPECT_EQ(Install(Unterminated.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "PPI list without a terminator in its first 64 descriptors");
  EXPECT_EQ(Install(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Notify(&NoType), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "notify descriptor 0 has flags 0x80000000 without a notify type");
  EXPECT_EQ(Notify(&NoFunction), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "notify descriptor 0 has flags 0x80000020 and no function");
  EXPECT_EQ(Notify(&NoGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "notify descriptor 0 has flags 0x80000020 and no GUID");
  // None of the sound descriptors in the refused lists was kept.
  EXPECT_TRUE(Pei.Ppis().empty());
  EXPECT_TRUE(Pei.Notifications().empty());
}

TEST_F(PeiServicesTest, KeepsTheServicesPointerInTheFourBytesBelowTheIdt) {
  uint32_t Slot = 0;
  // IdtBase is read here as a host address. Exactly four bytes are read, so the comparison holds
  // only while Pointer() fits in 32 bits.
  std::memcpy(&Slot, reinterpret_cast<const void *>(Machine.Cpu().IdtBase - 4), sizeof(Slot));
  EXPECT_EQ(Slot, reinterpret_cast<uint64_t>(Pei.Pointer()));
  EXPECT_EQ((*Pei.Pointer())->Hdr.Signature, PEI_SERVICES_SIGNATURE);
}

TEST_F(PeiServicesTest, AllocatesPoolOrFailsAsPlanned) {
  VOID *Buffer = nullptr;
  // The boot pool records the 12-byte request at its exact size.
  ASSERT_EQ((*Pei.Pointer())->AllocatePool(Pei.Pointer(), 12, &Buffer), EFI_SUCCESS);
  const emu::Pool::Block *Block = Firmware.BootPool().Find(Buffer);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(Block->Size, 12u);

  // One byte over MaxPoolSize fails without any planned fault.
  EXPECT_EQ((*Pei.Pointer())->AllocatePool(Pei.Pointer(), emu::PeiServices::MaxPoolSize + 1, &Buffer),
            EFI_OUT_OF_RESOURCES);
  // With a fault planned for "PeiAllocatePool", the same 12-byte request that succeeded above now
  // fails.
  Firmware.Services().AddFault({"PeiAllocatePool", 0, EFI_OUT_OF_RESOURCES, ""});
  EXPECT_EQ((*Pei.Pointer())->AllocatePool(Pei.Pointer(), 12, &Buffer), EFI_OUT_OF_RESOURCES);
}

}  // namespace
