/*
 * Tests fault injection at the service gate. Rules added through F.Services().AddFault name a
 * service, which call to fail (0 means every call), a status and, optionally, a caller image. Each
 * call is recorded as a site with its overall and per-image call numbers and whether it was
 * faulted. An error status replaces the call outright, while a warning status lets the service run
 * and returns the warning in place of success. The trace marks every injected status.
 */
#include "FirmwareFixture.h"
#include "TestImage.h"

namespace emu::test {
namespace {

using FaultsTest = FirmwareTest;

TEST_F(FaultsTest, ARuleFailsExactlyTheNthCallOfItsServiceAndTheSiteIsRecorded) {
  // Nth 2 fails only the second AllocatePool call; the first and third succeed.
  F.Services().AddFault({"AllocatePool", 2, EFI_OUT_OF_RESOURCES});
  VOID *Marker = reinterpret_cast<VOID *>(0x1234);
  const EFI_STATUS Expected[] = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS};
  for (EFI_STATUS Want : Expected) {
    // The marker shows whether the output was written: a faulted call leaves it as it was.
    VOID *Block = Marker;
    EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Block), Want);
    EXPECT_EQ(Block == Marker, EFI_ERROR(Want)) << "a faulted call leaves its outputs alone";
  }
  // Two of the three calls ran, so two blocks are live.
  EXPECT_EQ(F.BootPool().Live().size(), 2u);
  const auto &Sites = F.Services().Sites();
  ASSERT_EQ(Sites.size(), 3u);
  for (uint64_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Sites[Index].Service, "AllocatePool");
    EXPECT_EQ(Sites[Index].Image, "host");
    EXPECT_EQ(Sites[Index].Nth, Index + 1);
    EXPECT_EQ(Sites[Index].Faulted, Index == 1);
  }
  // Index 1 is the second AllocatePool, the faulted one.
  EXPECT_EQ(Texts(EventKind::Service)[1], "AllocatePool(EfiBootServicesData, 16) -> EFI_OUT_OF_RESOURCES (injected)");
}

TEST_F(FaultsTest, RulesSelectByServiceByEveryCallAndByCallerImage) {
  HostImage &Image = F.Images().Load(TestImagePath);
  ASSERT_EQ(F.CallEntry(Image, "TestImageEntry"), EFI_SUCCESS);
  auto Allocate = reinterpret_cast<TestImageAllocateFn>(Image.Symbol("TestImageAllocate"));
  // This rule counts only calls made by the test image, so the host's earlier call does not use up
  // its first call.
  F.Services().AddFault({"AllocatePool", 1, EFI_OUT_OF_RESOURCES, TestImageName});
  // Nth 0 matches every call, so all three GetVariable calls fail, and each one is still counted.
  F.Services().AddFault({"GetVariable", 0, EFI_DEVICE_ERROR});

  VOID *Block = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS) << "host calls do not count for the image";
  EXPECT_EQ(Allocate(8, &Block), EFI_OUT_OF_RESOURCES) << "the image's first call";
  EXPECT_EQ(Allocate(8, &Block), EFI_SUCCESS) << "the image's second call";
  // The image's second call is the third AllocatePool overall: one from the host and two from the
  // image.
  EXPECT_EQ(F.Services().Sites().back().NthByImage, 2u);
  EXPECT_EQ(F.Services().Sites().back().Nth, 3u);

  F.Variables().Set(u"Setup", gSetupVariableGuid, 0, {1});
  for (int Call = 0; Call < 3; Call++) {
    UINT8 Byte = 0;
    UINTN Size = 1;
    EXPECT_EQ(Rt->GetVariable(u"Setup", &gSetupVariableGuid, nullptr, &Size, &Byte), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(F.Services().Count("GetVariable"), 3u);
  // Without rules the service runs normally again.
  F.Services().ClearFaults();
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
}

TEST_F(FaultsTest, AnErrorReplacesTheCallWhileAWarningRunsItAndIsReturnedInPlaceOfItsSuccess) {
  HostImage &Image = F.Images().Load(TestImagePath);
  ASSERT_EQ(F.CallEntry(Image, "TestImageEntry"), EFI_SUCCESS);
  auto Allocate = reinterpret_cast<TestImageAllocateFn>(Image.Symbol("TestImageAllocate"));
  auto CreateNotify = reinterpret_cast<TestImageCreateNotifyFn>(Image.Symbol("TestImageCreateNotify"));
  struct Case {
    const char *Service;
    EFI_STATUS Rule;
    EFI_STATUS Returned;
    bool Ran;  // the block or the event exists and the output names it
    const char *Text;
  };
  // Each case sets the rule for image calls only. Error statuses suppress the output and the new
  // block or event. Warning statuses run the service, so exactly one block or event appears and
  // the output names it.
  const Case Cases[] = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, false,
       "AllocatePool(EfiBootServicesData, 24) -> EFI_OUT_OF_RESOURCES (injected)"},
      {"AllocatePool", EFI_WARN_STALE_DATA, EFI_WARN_STALE_DATA, true,
       "AllocatePool(EfiBootServicesData, 24) -> EFI_WARN_STALE_DATA (injected), 0x"},
      {"CreateEvent", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, false,
       "CreateEvent(0x200, 8, FirmwareTestImage+0x"},
      {"CreateEvent", EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_BUFFER_TOO_SMALL, true,
       "CreateEvent(0x200, 8, FirmwareTestImage+0x"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Service) + " " + StatusName(C.Rule));
    F.Services().ClearFaults();
    F.Services().AddFault({C.Service, 0, C.Rule, TestImageName});
    const size_t Blocks = F.BootPool().Live().size();
    const size_t Events = F.Events().Live().size();
    VOID *Output = nullptr;
    const EFI_STATUS Status = std::string(C.Service) == "AllocatePool" ? Allocate(24, &Output)
                                                                        : CreateNotify(reinterpret_cast<EFI_EVENT *>(&Output));
    EXPECT_EQ(Status, C.Returned);
    EXPECT_EQ(Output != nullptr, C.Ran);
    // The combined growth of live blocks and events is 1 when the service ran and 0 when it was
    // replaced.
    EXPECT_EQ(F.BootPool().Live().size() + F.Events().Live().size() - Blocks - Events, C.Ran ? 1u : 0u);
    EXPECT_EQ(Texts(EventKind::Service).back().rfind(C.Text, 0), 0u) << Texts(EventKind::Service).back();
    EXPECT_TRUE(F.Services().Sites().back().Faulted);
  }

  // A service that fails on its own keeps its error under a warning rule.
  F.Services().ClearFaults();
  // A warning rule only replaces a success, so the service's own EFI_INVALID_PARAMETER survives,
  // both for a pool type it refuses and for a null output pointer.
  F.Services().AddFault({"AllocatePool", 0, EFI_WARN_STALE_DATA});
  VOID *Block = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace emu::test
