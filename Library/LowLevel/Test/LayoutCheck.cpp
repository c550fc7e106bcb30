//
// Compiles every firmware definition for the processor at hand: the static_asserts in the headers
// check each binding layout, and the checks below the way modules build their constant tables.
// The build runs this file through the IA-32 and the x64 UEFI targets, and the host compiler
// builds it into the definitions test.
//
#include "Uefi.h"
#include "ModuleGlobals.h"

namespace {

// A module's constant notification list refers to a constant GUID and an EFIAPI callback.
EFI_STATUS EFIAPI LayoutCheckNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) { return EFI_SUCCESS; }
constexpr EFI_PEI_NOTIFY_DESCRIPTOR mLayoutCheckNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiSmbus2PpiGuid,
     LayoutCheckNotify},
};
static_assert(mLayoutCheckNotifyList[0].Flags == 0x80000020U, "notify descriptor flags");
static_assert((EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0x80000010U, "PPI descriptor flags");

// The SMI handler both child dispatchers take.
EFI_STATUS EFIAPI LayoutCheckHandler(EFI_HANDLE, CONST VOID *, VOID *, UINTN *) { return EFI_SUCCESS; }
[[maybe_unused]] constexpr EFI_SMM_HANDLER_ENTRY_POINT2 mLayoutCheckHandler = LayoutCheckHandler;

// The S3 hand-off's message to SMM: the communicate header, then a 16-byte payload, 40 bytes on x64.
struct LAYOUT_CHECK_S3_MESSAGE {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT32 Command;
  UINT32 Zero;
  UINT64 PrivateData;
};
#if defined(PLATFORM_X64)
static_assert(sizeof(LAYOUT_CHECK_S3_MESSAGE) == 40 && OFFSET_OF(LAYOUT_CHECK_S3_MESSAGE, Command) ==
                                                          EFI_SMM_COMMUNICATE_HEADER_SIZE,
              "S3 message layout");
#endif

// The early-heap HOB: its buffer header starts right after the GUID-extension HOB header.
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "heap-buffer header offset");

// Event types and TPLs the modules pass.
static_assert(EVT_NOTIFY_SIGNAL == 0x200 && TPL_CALLBACK == 8 && TPL_NOTIFY == 16, "event constants");
static_assert(EfiBootServicesData == 4 && EfiRuntimeServicesData == 6, "pool types");
static_assert(EfiSmbusReadByte == 4 && EfiSmbusWriteByte == 5, "SMBus operations");
static_assert(SxS5 == 5 && SxEntry == 0 && EfiPowerButtonEntry == 0, "SMM dispatch contexts");
static_assert(EFI_HOB_TYPE_GUID_EXTENSION == 4 && EFI_HOB_TYPE_END_OF_HOB_LIST == 0xFFFF, "HOB types");

// A 7-bit SMBus address travels in a UINTN-sized field.
constexpr EFI_SMBUS_DEVICE_ADDRESS mLayoutCheckSmbusAddress = {0x71};
static_assert(mLayoutCheckSmbusAddress.SmbusDeviceAddress == 0x71, "SMBus device address field");

}  // namespace
