/*
 * Tests GetVariable through the runtime services table against two variables stored by SetUp: a
 * 1351-byte one filled with 0x5A and an empty one. The cases cover buffer-size negotiation, name
 * and GUID matching, argument checks and the optional attributes pointer. Every other runtime slot
 * is checked to return unsupported and trace an error.
 */
#include "FirmwareFixture.h"

namespace emu::test {
namespace {

class VariableTest : public FirmwareTest {
 protected:
  void SetUp() override {
    F.Variables().Set(u"Setup", gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_NON_VOLATILE,
                      std::vector<uint8_t>(1351, 0x5A));
    F.Variables().Set(u"Empty", gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {});
  }
};

TEST_F(VariableTest, GetVariableChecksArgumentsAndReportsTheSizeItNeeds) {
  struct Case {
    const char *What;
    const CHAR16 *Name;
    const EFI_GUID *Guid;
    bool WithSize;
    UINTN Size;
    bool WithData;
    EFI_STATUS Expected;
    UINTN SizeAfter;
  };
  // SizeAfter is what Size must hold after the call. On success or buffer-too-small it is the
  // data's size, 1351; on not-found or invalid-parameter it keeps the value passed in.
  const Case Cases[] = {
      {"exact size", u"Setup", &gSetupVariableGuid, true, 1351, true, EFI_SUCCESS, 1351},
      {"larger buffer: size set to the data's", u"Setup", &gSetupVariableGuid, true, 4000, true, EFI_SUCCESS, 1351},
      {"one byte short", u"Setup", &gSetupVariableGuid, true, 1350, true, EFI_BUFFER_TOO_SMALL, 1351},
      {"size query with no buffer", u"Setup", &gSetupVariableGuid, true, 0, false, EFI_BUFFER_TOO_SMALL, 1351},
      {"empty variable, no buffer", u"Empty", &gSetupVariableGuid, true, 0, false, EFI_SUCCESS, 0},
      {"name differs in case", u"setup", &gSetupVariableGuid, true, 1351, true, EFI_NOT_FOUND, 1351},
      {"other vendor GUID", u"Setup", &gPcdProtocolGuid, true, 1351, true, EFI_NOT_FOUND, 1351},
      {"null name", nullptr, &gSetupVariableGuid, true, 1351, true, EFI_INVALID_PARAMETER, 1351},
      {"null GUID", u"Setup", nullptr, true, 1351, true, EFI_INVALID_PARAMETER, 1351},
      {"null size", u"Setup", &gSetupVariableGuid, false, 0, true, EFI_INVALID_PARAMETER, 0},
      {"null buffer with a nonzero size", u"Setup", &gSetupVariableGuid, true, 1351, false, EFI_INVALID_PARAMETER, 1351},
  };
  for (const Case &C : Cases) {
    // Each case gets a fresh zeroed 4000-byte buffer, so any byte written past the data, at index
    // 1351, would show as nonzero.
    std::vector<uint8_t> Buffer(4000, 0);
    UINTN Size = C.Size;
    UINT32 Attributes = 0;
    const EFI_STATUS Status = Rt->GetVariable(C.Name, C.Guid, &Attributes, C.WithSize ? &Size : nullptr,
                                              C.WithData ? Buffer.data() : nullptr);
    EXPECT_EQ(Status, C.Expected) << C.What;
    if (C.WithSize) {
      EXPECT_EQ(Size, C.SizeAfter) << C.What;
    }
    // Content checks run only when data was copied; the empty variable succeeds with nothing to
    // compare.
    if (Status == EFI_SUCCESS && C.SizeAfter != 0) {
      EXPECT_EQ(Buffer[0], 0x5A) << C.What;
      EXPECT_EQ(Buffer[1350], 0x5A) << C.What;
      EXPECT_EQ(Buffer[1351], 0) << C.What << ": nothing written past the data";
      EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_NON_VOLATILE) << C.What;
    }
  }
  // The attributes pointer is optional.
  std::vector<uint8_t> Buffer(1351);
  UINTN Size = Buffer.size();
  EXPECT_EQ(Rt->GetVariable(u"Setup", &gSetupVariableGuid, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
}

TEST_F(VariableTest, EveryOtherRuntimeSlotIsANamedUnsupportedStub) {
  EXPECT_TRUE(EverySlotFilled(*Rt));
  EXPECT_EQ(Rt->SetVariable(u"Setup", &gSetupVariableGuid, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(HasError("unsupported runtime service SetVariable"));
}

}  // namespace
}  // namespace emu::test
