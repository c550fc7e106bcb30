#include "FirmwareFixture.h"
#include "TestImage.h"

namespace emu::test {
namespace {

using FaultsTest = FirmwareTest;

TEST_F(FaultsTest, ARuleFailsExactlyTheNthCallOfItsServiceAndTheSiteIsRecorded) {
  F.Services().AddFault({"AllocatePool", 2, EFI_OUT_OF_RESOURCES});
  VOID *Marker = reinterpret_cast<VOID *>(0x1234);
  const EFI_STATUS Expected[] = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS};
  for (EFI_STATUS Want : Expected) {
    VOID *Block = Marker;
    EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Block), Want);
    EXPECT_EQ(Block == Marker, EFI_ERROR(Want)) << "a faulted call leaves its outputs alone";
  }
  EXPECT_EQ(F.BootPool().Live().size(), 2u);
  const auto &Sites = F.Services().Sites();
  ASSERT_EQ(Sites.size(), 3u);
  for (uint64_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Sites[Index].Service, "AllocatePool");
    EXPECT_EQ(Sites[Index].Image, "host");
    EXPECT_EQ(Sites[Index].Nth, Index + 1);
    EXPECT_EQ(Sites[Index].Faulted, Index == 1);
  }
  EXPECT_EQ(Texts(EventKind::Service)[1], "AllocatePool(EfiBootServicesData, 16) -> EFI_OUT_OF_RESOURCES (injected)");
}

TEST_F(FaultsTest, RulesSelectByServiceByEveryCallAndByCallerImage) {
  HostImage &Image = F.Images().Load(TestImagePath);
  ASSERT_EQ(F.CallEntry(Image, "TestImageEntry"), EFI_SUCCESS);
  auto Allocate = reinterpret_cast<TestImageAllocateFn>(Image.Symbol("TestImageAllocate"));
  F.Services().AddFault({"AllocatePool", 1, EFI_OUT_OF_RESOURCES, TestImageName});
  F.Services().AddFault({"GetVariable", 0, EFI_DEVICE_ERROR});

  VOID *Block = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS) << "host calls do not count for the image";
  EXPECT_EQ(Allocate(8, &Block), EFI_OUT_OF_RESOURCES) << "the image's first call";
  EXPECT_EQ(Allocate(8, &Block), EFI_SUCCESS) << "the image's second call";
  EXPECT_EQ(F.Services().Sites().back().NthByImage, 2u);
  EXPECT_EQ(F.Services().Sites().back().Nth, 3u);

  F.Variables().Set(u"Setup", gSetupVariableGuid, 0, {1});
  for (int Call = 0; Call < 3; Call++) {
    UINT8 Byte = 0;
    UINTN Size = 1;
    EXPECT_EQ(Rt->GetVariable(u"Setup", &gSetupVariableGuid, nullptr, &Size, &Byte), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(F.Services().Count("GetVariable"), 3u);
  F.Services().ClearFaults();
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
}

}  // namespace
}  // namespace emu::test
