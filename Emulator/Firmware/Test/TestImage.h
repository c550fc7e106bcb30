// The firmware test image as the tests see it: its file and the signatures of its exports.
#pragma once
#include "Base.h"

namespace emu::test {

inline constexpr const char *TestImagePath = FIRMWARE_TEST_IMAGE;
inline constexpr const char *TestImageName = "FirmwareTestImage";

using TestImageBumpFn = UINT32(EFIAPI *)(VOID);
using TestImageAllocateFn = EFI_STATUS(EFIAPI *)(UINTN Size, VOID **Buffer);
using TestImageCreateNotifyFn = EFI_STATUS(EFIAPI *)(EFI_EVENT *Event);
using TestImagePostCodeFn = VOID(EFIAPI *)(UINT8 Code);
using TestImageStackAddressFn = UINTN(EFIAPI *)(VOID);

}  // namespace emu::test
