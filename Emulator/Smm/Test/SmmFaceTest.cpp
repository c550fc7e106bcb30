// The SMM face as an SMM driver meets it: the SMRAM map's size query, SMM pool kept apart from
// boot-services pool, and registrations that raised SMIs reach or pass by.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Smm/SmmFace.h"

namespace emu {
namespace {

// A fresh boot with an SMM face.
struct SmmBootUnderTest {
  explicit SmmBootUnderTest(SmmSpec Spec = {}) : F(M), Smm(F, std::move(Spec)) {}
  bool HasError(const std::string &Fragment) {
    for (const TraceEvent &E : M.GetTrace().Events()) {
      if (E.Kind == EventKind::Error && E.Text.find(Fragment) != std::string::npos) return true;
    }
    return false;
  }
  Machine M;
  Firmware F;
  SmmFace Smm;
};

// GetCapabilities answers a size query with EFI_BUFFER_TOO_SMALL and the size, and fills a map
// that is large enough.
TEST(SmmFace, GetCapabilitiesReportsTheSizeThenFillsTheMap) {
  const std::vector<SmramRangeSpec> Two = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  struct Row {
    std::vector<SmramRangeSpec> Ranges;
    UINTN SizeIn;
    bool Map;
    EFI_STATUS Status;
    UINTN SizeOut;
  } Rows[] = {
      {Two, 0, false, EFI_BUFFER_TOO_SMALL, 64},
      {Two, 32, true, EFI_BUFFER_TOO_SMALL, 64},
      {Two, 64, false, EFI_INVALID_PARAMETER, 64},
      {Two, 96, true, EFI_SUCCESS, 64},
      {{}, 0, false, EFI_SUCCESS, 0},
  };
  for (const Row &R : Rows) {
    SmmSpec Spec;
    Spec.SmramRanges = R.Ranges;
    SmmBootUnderTest B(Spec);
    Firmware &F = B.F;
    EFI_SMM_ACCESS2_PROTOCOL *Access = nullptr;
    ASSERT_EQ(F.Protocols().LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Access)),
              EFI_SUCCESS);
    std::vector<EFI_SMRAM_DESCRIPTOR> Map(3, EFI_SMRAM_DESCRIPTOR{9, 9, 9, 9});
    UINTN Size = R.SizeIn;
    EFI_STATUS Status = EFI_NOT_STARTED;
    F.Run([&] { Status = Access->GetCapabilities(Access, &Size, R.Map ? Map.data() : nullptr); });
    SCOPED_TRACE("ranges " + std::to_string(R.Ranges.size()) + ", size " + std::to_string(R.SizeIn));
    EXPECT_EQ(StatusName(Status), StatusName(R.Status));
    EXPECT_EQ(Size, R.SizeOut);
    if (Status == EFI_SUCCESS && !R.Ranges.empty()) {
      EXPECT_EQ(Map[1].CpuStart, 6u);
      EXPECT_EQ(Map[2].CpuStart, 9u);  // nothing written past the ranges
    }
  }
}

// By default one range covers the SMRAM pool, from which SmmAllocatePool hands out blocks.
// SmmFreePool refuses any other memory; boot-services FreePool refuses SMRAM.
TEST(SmmFace, SmmPoolAndBootServicesPoolRefuseEachOthersBlocks) {
  SmmBootUnderTest B;
  Firmware &F = B.F;
  SmmFace &Smm = B.Smm;
  ASSERT_EQ(Smm.SmramRanges().size(), 1u);
  EXPECT_EQ(Smm.SmramRanges()[0].CpuStart, F.SmramPool().Base());
  EXPECT_EQ(Smm.SmramRanges()[0].PhysicalSize, F.SmramPool().Size());

  EFI_SMM_SYSTEM_TABLE2 *Smst = Smm.Smst();
  VOID *Smram = nullptr;
  VOID *Boot = nullptr;
  EFI_STATUS SmmFreeOfBoot = EFI_SUCCESS;
  EFI_STATUS FreeOfSmram = EFI_SUCCESS;
  EFI_STATUS SmmFreeOfSmram = EFI_NOT_STARTED;
  F.Run([&] {
    Smst->SmmAllocatePool(EfiRuntimeServicesData, 24, &Smram);
    F.BootServices()->AllocatePool(EfiBootServicesData, 24, &Boot);
    SmmFreeOfBoot = Smst->SmmFreePool(Boot);
    FreeOfSmram = F.BootServices()->FreePool(Smram);
    SmmFreeOfSmram = Smst->SmmFreePool(Smram);
  });
  EXPECT_TRUE(F.SmramPool().Contains(Smram));
  EXPECT_EQ(SmmFreeOfBoot, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(B.HasError("which is not SMRAM: refused"));
  EXPECT_FALSE(F.BootPool().Find(Boot)->Freed);
  EXPECT_EQ(FreeOfSmram, EFI_INVALID_PARAMETER);
  EXPECT_EQ(SmmFreeOfSmram, EFI_SUCCESS);
}

int gHandlerCalls = 0;
EFI_STATUS EFIAPI CountingHandler(EFI_HANDLE, CONST VOID *, VOID *, UINTN *) {
  gHandlerCalls++;
  return EFI_WARN_STALE_DATA;
}

// A registration answers only its own SMI, and only until it is unregistered.
TEST(SmmFace, AnSmiCallsTheHandlersRegisteredForItAlone) {
  struct Row {
    const char *Name;
    SmiDispatcher Dispatcher;
    uint32_t Type;  // Sx only
    uint32_t Phase;
    bool Unregister;
    EFI_STATUS Status;  // of Register
    int S5Calls;
    int PowerButtonCalls;
  } Rows[] = {
      {"S5 entry", SmiDispatcher::Sx, SxS5, SxEntry, false, EFI_SUCCESS, 1, 0},
      {"S5 exit", SmiDispatcher::Sx, SxS5, SxExit, false, EFI_SUCCESS, 0, 0},
      {"S3 entry", SmiDispatcher::Sx, SxS3, SxEntry, false, EFI_SUCCESS, 0, 0},
      {"S5 entry, unregistered", SmiDispatcher::Sx, SxS5, SxEntry, true, EFI_SUCCESS, 0, 0},
      {"sleep type out of range", SmiDispatcher::Sx, EfiMaximumSleepType, SxEntry, false, EFI_INVALID_PARAMETER, 0, 0},
      {"power button entry", SmiDispatcher::PowerButton, 0, EfiPowerButtonEntry, false, EFI_SUCCESS, 0, 1},
      {"power button exit", SmiDispatcher::PowerButton, 0, EfiPowerButtonExit, false, EFI_SUCCESS, 0, 0},
      {"power button phase out of range", SmiDispatcher::PowerButton, 0, EfiPowerButtonMax, false,
       EFI_INVALID_PARAMETER, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SmmBootUnderTest B;
    Firmware &F = B.F;
    SmmFace &Smm = B.Smm;
    EFI_STATUS Status = EFI_NOT_STARTED;
    F.Run([&] {
      EFI_HANDLE Handle = nullptr;
      if (R.Dispatcher == SmiDispatcher::Sx) {
        EFI_SMM_SX_REGISTER_CONTEXT Context = {EFI_SLEEP_TYPE(R.Type), EFI_SLEEP_PHASE(R.Phase)};
        Status = Smm.SxDispatch()->Register(Smm.SxDispatch(), CountingHandler, &Context, &Handle);
        if (R.Unregister) Smm.SxDispatch()->UnRegister(Smm.SxDispatch(), Handle);
      } else {
        EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT Context = {EFI_POWER_BUTTON_PHASE(R.Phase)};
        Status = Smm.PowerButtonDispatch()->Register(Smm.PowerButtonDispatch(), CountingHandler, &Context, &Handle);
      }
    });
    EXPECT_EQ(StatusName(Status), StatusName(R.Status));
    ASSERT_EQ(Smm.Registrations().size(), 1u);
    gHandlerCalls = 0;
    const std::vector<SmiDispatch> S5 = Smm.RaiseSmi(SmiKind::S5);
    EXPECT_EQ(gHandlerCalls, R.S5Calls);
    gHandlerCalls = 0;
    Smm.RaiseSmi(SmiKind::PowerButton);
    EXPECT_EQ(gHandlerCalls, R.PowerButtonCalls);
    // The handler's own status is what the dispatch records.
    if (!S5.empty()) {
      EXPECT_EQ(S5[0].Status, EFI_WARN_STALE_DATA);
    }
  }
}

}  // namespace
}  // namespace emu
