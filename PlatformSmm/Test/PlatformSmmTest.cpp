// PlatformSmm as the SMM dispatcher starts it, on the emulated board: the recorded exit status
// and the destructors, the SMM service context, the SMRAM-aware memory, the SMI registrations,
// and the sharing of the early-heap list and the S3 block with PlatformDxe.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "Firmware/Text.h"
#include "Guids.h"
#include "HeapList.h"
#include "Hob/HeapListView.h"
#include "S3/S3Outside.h"
#include "S3Save.h"
#include "Scenario/Scenario.h"
#include "Smm/SmmBoot.h"

namespace emu {
namespace {

using ShapeFn = std::function<void(Scenario &)>;

// The typical board with PlatformSmm as the only 64-bit module, so that it publishes the heap
// list and creates the S3 block (and so has something to undo).
Scenario SmmAlone(const ShapeFn &Shape = {}) {
  Scenario S = TypicalBoard();
  S.Sequence.Modules = {"PlatformSmm"};
  S.Sequence.Smis.clear();
  if (Shape) Shape(S);
  return S;
}

std::unique_ptr<SmmBoot> Boot(const Scenario &S, const std::vector<FaultRule> &Faults = {}) {
  auto B = std::make_unique<SmmBoot>(S, SmmBootImages{PLATFORM_DXE_IMAGE, PLATFORM_SMM_IMAGE});
  for (const FaultRule &F : Faults) B->AddFault(F);
  return B;
}

// The service calls Who made, in order.
std::vector<const TraceEvent *> Calls(SmmBoot &B, const std::string &Who, const std::string &Service) {
  std::vector<const TraceEvent *> Found;
  for (const TraceEvent &E : B.GetTrace().Events()) {
    if (E.Kind == EventKind::Service && E.Who == Who && E.What == Service) Found.push_back(&E);
  }
  return Found;
}

// The protocols PlatformSmm looked up in SMM, by name, in order.
std::vector<std::string> SmmLookups(SmmBoot &B) {
  std::vector<std::string> Names;
  for (const TraceEvent *E : Calls(B, "PlatformSmm", "SmmLocateProtocol")) {
    const size_t Open = E->Text.find('(');
    Names.push_back(E->Text.substr(Open + 1, E->Text.find_first_of(",)", Open) - Open - 1));
  }
  return Names;
}

std::vector<std::string> Errors(SmmBoot &B) {
  std::vector<std::string> Texts;
  for (const TraceEvent &E : B.GetTrace().Events()) {
    if (E.Kind == EventKind::Error) Texts.push_back(E.Who + ": " + E.Text);
  }
  return Texts;
}

std::vector<std::string> ActiveRegistrations(SmmBoot &B) {
  std::vector<std::string> Names;
  for (const SmiRegistration &R : B.Registrations()) {
    if (R.Active) Names.push_back(R.Describe());
  }
  return Names;
}

const std::string StatusCodeName = "gEfiSmmStatusCodeProtocolGuid";
const std::string StatusCodeAltName = "gSmmStatusCodeAltProtocolGuid";
const std::string SxName = "gEfiSmmSxDispatch2ProtocolGuid";
const std::string PowerButtonName = "gEfiSmmPowerButtonDispatch2ProtocolGuid";

//
// The image entry: the driver entry's status becomes the image's, and only an error runs the
// destructors (S3 events closed, heap list withdrawn, SMRAM list freed), so nothing of the
// unloaded image stays registered.
//
struct EntryCase {
  const char *Name;
  ShapeFn Shape;
  std::vector<FaultRule> Faults;
  EFI_STATUS Status;
  bool Destructors;
  std::vector<std::string> Lookups;     // SmmLocateProtocol, in order
  std::vector<std::string> Registered;  // active registrations
  size_t SmmFrees;                      // SmmFreePool calls (the SMRAM list, by the destructors)
};

void PrintTo(const EntryCase &C, std::ostream *Out) { *Out << C.Name; }

class EntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, RecordsTheDriverEntryStatusAndRunsDestructorsOnlyOnAnError) {
  const EntryCase &C = GetParam();
  auto B = Boot(SmmAlone(C.Shape), C.Faults);
  B->Start();

  ASSERT_FALSE(B->Halt()) << Hex(*B->Halt());
  EXPECT_EQ(StatusName(B->StatusOf("PlatformSmm")), StatusName(C.Status));
  EXPECT_EQ(SmmLookups(*B), C.Lookups);
  EXPECT_EQ(ActiveRegistrations(*B), C.Registered);
  EXPECT_EQ(Calls(*B, "PlatformSmm", "UninstallProtocolInterface").size(), C.Destructors ? 1u : 0u);
  EXPECT_EQ(Calls(*B, "PlatformSmm", "SmmFreePool").size(), C.SmmFrees);
  // A failed image is unloaded; anything it left registered would show here as an error.
  EXPECT_EQ(B->Image("PlatformSmm")->Loaded, !C.Destructors);
  EXPECT_EQ(Errors(*B), std::vector<std::string>{});
  if (!C.Destructors) {
    EXPECT_EQ(*B->Global<EFI_STATUS>("PlatformSmm", "mEntryStatus"), C.Status);
  }
}

const std::vector<std::string> AllLookups = {StatusCodeName, StatusCodeAltName, SxName, PowerButtonName};

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryTest,
    testing::Values(
        EntryCase{"BothDispatchers", {}, {}, EFI_SUCCESS, false, AllLookups, {"S5 entry", "power button entry"}, 0},
        EntryCase{"NotInSmm", [](Scenario &S) { S.Smm.InSmm = false; }, {}, EFI_SUCCESS, false, {}, {}, 0},
        EntryCase{"NoSmmBase2",
                  [](Scenario &S) {
                    S.Smm.SmmBase2 = false;
                    S.Cpu.HaltBypassAnswer = 1;  // without an SMST the S3 block cannot be allocated
                  },
                  {}, EFI_NOT_FOUND, true, {}, {}, 0},
        EntryCase{"GetSmstLocationFails", {}, {{"GetSmstLocation", 2, EFI_ACCESS_DENIED}}, EFI_ACCESS_DENIED, true, {},
                  {}, 1},
        EntryCase{"SleepRegistrationFails", {}, {{"SxRegister", 1, EFI_OUT_OF_RESOURCES}}, EFI_OUT_OF_RESOURCES, true,
                  {StatusCodeName, StatusCodeAltName, SxName}, {}, 1},
        EntryCase{"NoSleepDispatcher", [](Scenario &S) { S.Smm.SxDispatch = false; }, {}, EFI_SUCCESS, false,
                  {StatusCodeName, StatusCodeAltName, SxName}, {}, 0},
        EntryCase{"PowerButtonRegistrationFails", {}, {{"PowerButtonRegister", 1, EFI_DEVICE_ERROR}}, EFI_SUCCESS,
                  false, AllLookups, {"S5 entry"}, 0},
        EntryCase{"NoPowerButtonDispatcher", [](Scenario &S) { S.Smm.PowerButtonDispatch = false; }, {}, EFI_SUCCESS,
                  false, AllLookups, {"S5 entry"}, 0}),
    [](const testing::TestParamInfo<EntryCase> &Info) { return Info.param.Name; });

// Outside SMM the entry stops after InSmm: the SMST is not asked for again.
TEST(PlatformSmmEntry, OutsideSmmAsksForNothingAfterInSmm) {
  auto B = Boot(SmmAlone([](Scenario &S) { S.Smm.InSmm = false; }));
  B->Start();
  EXPECT_EQ(Calls(*B, "PlatformSmm", "InSmm").size(), 1u);
  EXPECT_EQ(Calls(*B, "PlatformSmm", "GetSmstLocation").size(), 1u);  // the constructor's
  EXPECT_EQ(*B->Global<EFI_RUNTIME_SERVICES *>("PlatformSmm", "mSmmRuntimeServices"), nullptr);
}

//
// The context the entry completes: the runtime table from the SMST's configuration table, else
// the system table's; the status-code interfaces, else NULL.
//
struct ContextCase {
  const char *Name;
  bool Present;  // runtime table and both status-code protocols
};

void PrintTo(const ContextCase &C, std::ostream *Out) { *Out << C.Name; }

class ContextTest : public testing::TestWithParam<ContextCase> {};

// The table an SMST's configuration table holds under Guid, or nullptr.
VOID *SmmTable(const EFI_SMM_SYSTEM_TABLE2 *Smst, const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < Smst->NumberOfTableEntries; Index++) {
    if (SameGuid(Smst->SmmConfigurationTable[Index].VendorGuid, Guid)) return Smst->SmmConfigurationTable[Index].VendorTable;
  }
  return nullptr;
}

TEST_P(ContextTest, TakesTheSmmRuntimeTableAndStatusCodesWhenPresent) {
  const ContextCase &C = GetParam();
  auto B = Boot(SmmAlone([&](Scenario &S) {
    S.Smm.RuntimeTable = C.Present;
    S.Smm.StatusCode = C.Present;
    S.Smm.SecondStatusCode = C.Present;
  }));
  EFI_SMM_SYSTEM_TABLE2 *Smst = B->Smst();
  VOID *RuntimeTable = SmmTable(Smst, gSmmRuntimeTableGuid);
  ASSERT_EQ(RuntimeTable != nullptr, C.Present);
  VOID *StatusCode = nullptr;
  VOID *StatusCodeAlt = nullptr;
  B->RunOnLowStack([&] {
    // Another table ahead of the runtime table, under a GUID that differs in its last byte only:
    // the search must compare whole GUIDs.
    static UINT64 OtherTable;
    EFI_GUID Other = gSmmRuntimeTableGuid;
    Other.Data4[7] ^= 1;
    Smst->SmmInstallConfigurationTable(Smst, &gSmmRuntimeTableGuid, nullptr, 0);
    Smst->SmmInstallConfigurationTable(Smst, &Other, &OtherTable, sizeof OtherTable);
    if (RuntimeTable != nullptr) {
      Smst->SmmInstallConfigurationTable(Smst, &gSmmRuntimeTableGuid, RuntimeTable, sizeof(EFI_RUNTIME_SERVICES));
    }
    Smst->SmmLocateProtocol(&gEfiSmmStatusCodeProtocolGuid, nullptr, &StatusCode);
    Smst->SmmLocateProtocol(&gSmmStatusCodeAltProtocolGuid, nullptr, &StatusCodeAlt);
  });
  ASSERT_EQ(StatusCode != nullptr && StatusCodeAlt != nullptr, C.Present);
  B->Start();

  ASSERT_EQ(B->StatusOf("PlatformSmm"), EFI_SUCCESS);
  EXPECT_EQ(*B->Global<VOID *>("PlatformSmm", "mSmmRuntimeServices"),
            C.Present ? RuntimeTable : static_cast<VOID *>(B->RuntimeServices()));
  EXPECT_EQ(*B->Global<VOID *>("PlatformSmm", "mSmmStatusCode"), StatusCode);
  EXPECT_EQ(*B->Global<VOID *>("PlatformSmm", "mSmmStatusCodeAlt"), StatusCodeAlt);
  EXPECT_EQ(*B->Global<EFI_SMM_SYSTEM_TABLE2 *>("PlatformSmm", "mSmst"), Smst);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextTest,
                         testing::Values(ContextCase{"Present", true}, ContextCase{"Absent", false}),
                         [](const testing::TestParamInfo<ContextCase> &Info) { return Info.param.Name; });

//
// The SMRAM list and the address test over it.
//
using IsInSmramFn = BOOLEAN (*)(UINT64);

IsInSmramFn IsInSmramOf(SmmBoot &B) {
  return reinterpret_cast<IsInSmramFn>(B.Image("PlatformSmm")->Symbol("_Z9IsInSmramy"));
}

TEST(PlatformSmmSmram, AnAddressIsInSmramFromCpuStartUpToButExcludingCpuStartPlusSize) {
  auto B = Boot(SmmAlone([](Scenario &S) {
    S.Smm.SmramRanges = std::vector<SmramRangeSpec>{{0x7F000000, 0x20000000, 0x100000, 0x8},
                                                    {0xFFFFF000, 0xFFFFFFFFFFFFF000, 0x2000, 0x8}};
  }));
  B->Start();
  ASSERT_EQ(*B->Global<UINT64>("PlatformSmm", "mSmramRangeCount"), 2u);
  const auto *Ranges = *B->Global<EFI_SMRAM_DESCRIPTOR *>("PlatformSmm", "mSmramRanges");
  EXPECT_EQ(Ranges[0].PhysicalStart, 0x7F000000u);
  EXPECT_EQ(Ranges[1].CpuStart, 0xFFFFFFFFFFFFF000u);
  // The list itself lies in SMM pool.
  EXPECT_TRUE(B->SmramPool().Contains(Ranges));

  const IsInSmramFn IsInSmram = IsInSmramOf(*B);
  ASSERT_NE(IsInSmram, nullptr);
  const struct {
    UINT64 Address;
    bool In;
  } Rows[] = {
      {0x20000000, true},            // CpuStart (not PhysicalStart) of the first range
      {0x200FFFFF, true},            // its last byte
      {0x20100000, false},           // CpuStart + PhysicalSize
      {0x1FFFFFFF, false},           // just below
      {0x7F000000, false},           // PhysicalStart is not what counts
      {0xFFFFFFFFFFFFF000, true},    // a range that reaches the top of the address space
      {0xFFFFFFFFFFFFFFFF, true},
      {0x0, false},
  };
  for (const auto &Row : Rows) {
    EXPECT_EQ(IsInSmram(Row.Address) != 0, Row.In) << Hex(Row.Address);
  }
}

// Without a usable SMRAM list the list is empty: nothing is in SMRAM and the entry goes on.
struct EmptyListCase {
  const char *Name;
  ShapeFn Shape;
  std::vector<FaultRule> Faults;
  size_t SmmFrees;  // a list buffer that could not be filled goes back to SMM pool at once
};

void PrintTo(const EmptyListCase &C, std::ostream *Out) { *Out << C.Name; }

class EmptySmramListTest : public testing::TestWithParam<EmptyListCase> {};

TEST_P(EmptySmramListTest, LeavesAnEmptyListAndNoAddressInSmram) {
  const EmptyListCase &C = GetParam();
  auto B = Boot(SmmAlone(C.Shape), C.Faults);
  B->Start();
  ASSERT_FALSE(B->Halt());
  EXPECT_EQ(B->StatusOf("PlatformSmm"), EFI_SUCCESS);
  EXPECT_EQ(*B->Global<UINT64>("PlatformSmm", "mSmramRangeCount"), 0u);
  EXPECT_EQ(*B->Global<EFI_SMRAM_DESCRIPTOR *>("PlatformSmm", "mSmramRanges"), nullptr);
  EXPECT_FALSE(IsInSmramOf(*B)(B->SmramPool().Base()));
  EXPECT_EQ(Calls(*B, "PlatformSmm", "SmmFreePool").size(), C.SmmFrees);
  EXPECT_EQ(Errors(*B), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptySmramListTest,
    testing::Values(EmptyListCase{"NoSmmAccess2", [](Scenario &S) { S.Smm.SmmAccess2 = false; }, {}, 0},
                    EmptyListCase{"NoRangesReported",
                                  [](Scenario &S) { S.Smm.SmramRanges = std::vector<SmramRangeSpec>{}; }, {}, 0},
                    EmptyListCase{"SizeQueryFails", {}, {{"GetCapabilities", 1, EFI_DEVICE_ERROR}}, 0},
                    EmptyListCase{"FillFails", {}, {{"GetCapabilities", 2, EFI_DEVICE_ERROR}}, 1},
                    EmptyListCase{"NoPoolForTheList", {}, {{"SmmAllocatePool", 1, EFI_OUT_OF_RESOURCES}}, 0}),
    [](const testing::TestParamInfo<EmptyListCase> &Info) { return Info.param.Name; });

// The S3 table lies in boot-services pool; PlatformSmm, as the block's creator, frees it at
// ready-to-boot through boot services, never through SMM pool. (The reverse, SMRAM memory freed
// into SMM pool, is the failing entries' SMRAM list above.)
TEST(PlatformSmmMemory, TheS3TableGoesBackToBootServicesPool) {
  auto B = Boot(SmmAlone());
  B->Start();
  B->ReadyToBoot();
  ASSERT_FALSE(B->Halt());
  ASSERT_NE(B->Outside().TableAddress(), 0u);
  EXPECT_FALSE(B->SmramPool().Contains(reinterpret_cast<void *>(B->Outside().TableAddress())));
  EXPECT_TRUE(B->Outside().TableFreed());
  EXPECT_EQ(Calls(*B, "PlatformSmm", "FreePool").size(), 1u);
  EXPECT_EQ(Calls(*B, "PlatformSmm", "SmmFreePool").size(), 0u);
  EXPECT_EQ(Errors(*B), std::vector<std::string>{});
}

//
// SMIs: the one handler, registered twice, answers each SMI with success.
//
TEST(PlatformSmmSmi, EachSmiCallsTheOneRegisteredHandler) {
  auto B = Boot(SmmAlone([](Scenario &S) { S.Sequence.Smis = {SmiKind::S5, SmiKind::PowerButton, SmiKind::S5}; }));
  B->Run();
  ASSERT_FALSE(B->Halt());
  const auto &Registrations = B->Registrations();
  ASSERT_EQ(Registrations.size(), 2u);
  EXPECT_EQ(Registrations[0].HandlerRef.Address, Registrations[1].HandlerRef.Address);
  EXPECT_TRUE(B->Image("PlatformSmm")->Contains(Registrations[0].HandlerRef.Address));

  const auto &Dispatches = B->Dispatches();
  ASSERT_EQ(Dispatches.size(), 3u);
  const size_t Expected[] = {0, 1, 0};  // S5 -> the Sx registration, power button -> the other
  for (size_t Index = 0; Index < Dispatches.size(); Index++) {
    EXPECT_TRUE(Dispatches[Index].Called);
    EXPECT_EQ(Dispatches[Index].Registration, Expected[Index]);
    EXPECT_EQ(Dispatches[Index].Status, EFI_SUCCESS);
  }

  // The handler reads none of its arguments.
  auto Handler = reinterpret_cast<EFI_SMM_HANDLER_ENTRY_POINT2>(const_cast<void *>(Registrations[0].HandlerRef.Address));
  EFI_STATUS Status = EFI_LOAD_ERROR;
  B->RunOnLowStack([&] { Status = Handler(nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(Status, EFI_SUCCESS);
}

//
// Start-up order: whichever 64-bit module starts second attaches to the heap list and the S3
// block of the first; when PlatformSmm is first, both lie in SMRAM.
//
struct OrderCase {
  const char *Name;
  std::vector<std::string> Modules;
};

void PrintTo(const OrderCase &C, std::ostream *Out) { *Out << C.Name; }

class StartOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(StartOrderTest, TheSecondModuleAttachesToTheFirstOnesListAndBlock) {
  const OrderCase &C = GetParam();
  auto B = Boot(SmmAlone([&](Scenario &S) {
    S.Sequence.Modules = C.Modules;
    for (uint32_t Handle : {0x11u, 0x22u}) {
      HeapBufferHobSpec Hob;
      Hob.Handle = Handle;
      Hob.MemoryClass = Handle == 0x11 ? 8 : 0;
      Hob.Data = {1, 2, 3, uint8_t(Handle)};
      S.Hobs.push_back(Hob);
    }
  }));
  B->Start();
  ASSERT_FALSE(B->Halt());
  const std::string &First = C.Modules[0];
  const std::string &Second = C.Modules[1];
  ASSERT_EQ(B->StatusOf(First), EFI_SUCCESS);
  ASSERT_EQ(B->StatusOf(Second), EFI_SUCCESS);
  const HeapListRecord Publisher = ReadHeapList(B->GetFirmware(), *B->Image(First));
  const HeapListRecord Attached = ReadHeapList(B->GetFirmware(), *B->Image(Second));
  EXPECT_EQ(Publisher.Role, HeapListRole::Publisher);
  EXPECT_EQ(Attached.Role, HeapListRole::Attached);
  EXPECT_EQ(Attached.Head, Publisher.Head);
  EXPECT_EQ(Attached.HeadOwner, First);
  ASSERT_EQ(Attached.Buffers.size(), 2u);
  for (const HeapBufferRecord &Buffer : Attached.Buffers) {
    EXPECT_EQ(Buffer.Owner, First);
    EXPECT_EQ(B->SmramPool().Contains(reinterpret_cast<void *>(Buffer.Node)), First == "PlatformSmm");
  }

  const uint64_t Block = B->Pcd(PCD_QOR_S3_PRIVATE_DATA);
  ASSERT_NE(Block, 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(*B->Global<VOID *>(First, "mQorS3LibPrivateData")), Block);
  EXPECT_EQ(reinterpret_cast<uint64_t>(*B->Global<VOID *>(Second, "mQorS3LibPrivateData")), Block);
  EXPECT_EQ(B->SmramPool().Contains(reinterpret_cast<void *>(Block)), First == "PlatformSmm");
  // The second module creates no S3 events of its own.
  EXPECT_EQ(*B->Global<EFI_EVENT>(Second, "mQorS3BootScriptLockEvent"), nullptr);
  EXPECT_EQ(*B->Global<EFI_EVENT>(Second, "mQorS3CloseTableEvent"), nullptr);
  EXPECT_NE(*B->Global<EFI_EVENT>(First, "mQorS3CloseTableEvent"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, StartOrderTest,
                         testing::Values(OrderCase{"DxeFirst", {"PlatformDxe", "PlatformSmm"}},
                                         OrderCase{"SmmFirst", {"PlatformSmm", "PlatformDxe"}}),
                         [](const testing::TestParamInfo<OrderCase> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace emu
