//
// Every GUID this system names: the published ones under their standard names, and the board's
// own. Each is a constant of the image that includes it.
//
#pragma once
#include "Base.h"

//
// Published GUIDs.
//
// 7739F24C-93D7-11D4-9A3A-0090273FC14D: configuration-table entry of the HOB list
inline constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B: event group signalled just before boot
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
// 60FF8964-E906-41D0-AFED-F241E974E08E: installed when SMM is about to be locked
inline constexpr EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid = {0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
// F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191: EFI_SMM_BASE2_PROTOCOL
inline constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
// C2702B74-800C-4131-8746-8FB5B89CE4AC: EFI_SMM_ACCESS2_PROTOCOL
inline constexpr EFI_GUID gEfiSmmAccess2ProtocolGuid = {0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
// 456D2859-A84B-4E47-A2EE-3276D886997D: EFI_SMM_SX_DISPATCH2_PROTOCOL
inline constexpr EFI_GUID gEfiSmmSxDispatch2ProtocolGuid = {0x456D2859, 0xA84B, 0x4E47, {0xA2, 0xEE, 0x32, 0x76, 0xD8, 0x86, 0x99, 0x7D}};
// 1B1183FA-1823-46A7-8872-9C578755409D: EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL
inline constexpr EFI_GUID gEfiSmmPowerButtonDispatch2ProtocolGuid = {0x1B1183FA, 0x1823, 0x46A7, {0x88, 0x72, 0x9C, 0x57, 0x87, 0x55, 0x40, 0x9D}};
// C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332: EFI_SMM_COMMUNICATION_PROTOCOL
inline constexpr EFI_GUID gEfiSmmCommunicationProtocolGuid = {0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};
// 6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1: SMM status-code protocol
inline constexpr EFI_GUID gEfiSmmStatusCodeProtocolGuid = {0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}};
// 11B34006-D85B-4D0A-A290-D5A571310EF7: PCD_PROTOCOL
inline constexpr EFI_GUID gPcdProtocolGuid = {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// 1E5668E2-8481-11D4-BCF1-0080C73C8881: installed once the runtime variable services work
inline constexpr EFI_GUID gEfiVariableArchProtocolGuid = {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
// 6441F818-6362-4E44-B570-7DBA31DD2453: installed once the runtime variable services can write
inline constexpr EFI_GUID gEfiVariableWriteArchProtocolGuid = {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
// 06E81C58-4AD7-44BC-8390-F10265F72480: PCD_PPI
inline constexpr EFI_GUID gPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
// 9CA93627-B65B-4324-A202-C0B461764543: EFI_PEI_SMBUS2_PPI
inline constexpr EFI_GUID gEfiPeiSmbus2PpiGuid = {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};
// 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4: EFI_PEI_READ_ONLY_VARIABLE2_PPI
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

//
// GUIDs of this board and of the firmware modules it works with.
//
// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9: vendor GUID of the Setup variable
inline constexpr EFI_GUID gSetupVariableGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 6B588D7C-C72E-4A78-8858-77E1DA8FC7F7: BOARD_SERVICES_PROTOCOL, published by PlatformDxe
inline constexpr EFI_GUID gBoardServicesProtocolGuid = {0x6B588D7C, 0xC72E, 0x4A78, {0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7}};
// DBC9FD21-FAD8-45B0-9E78-27158867CC93: trigger protocol whose installation drives the setup-item and board-record callbacks
inline constexpr EFI_GUID gBoardNotifyTriggerProtocolGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};
// 41EADC00-8DB2-4BFE-B0EA-CBAAE7F4D31B: SETUP_ITEM_PROTOCOL of another module
inline constexpr EFI_GUID gSetupItemProtocolGuid = {0x41EADC00, 0x8DB2, 0x4BFE, {0xB0, 0xEA, 0xCB, 0xAA, 0xE7, 0xF4, 0xD3, 0x1B}};
// 5E90A50D-6955-4A49-9032-DA3812F8E8E5: BOARD_RECORD_PROTOCOL of another module
inline constexpr EFI_GUID gBoardRecordProtocolGuid = {0x5E90A50D, 0x6955, 0x4A49, {0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5}};
// D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C: name of the GUID-extension HOBs carrying early-heap buffers
inline constexpr EFI_GUID gHeapBufferHobGuid = {0xD97D161A, 0x16CD, 0x4ADA, {0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C}};
// AF62673D-DEDA-43AE-8F03-9C2D89FD78DA: HEAP_LIST_PROTOCOL, the shared early-heap list
inline constexpr EFI_GUID gHeapListProtocolGuid = {0xAF62673D, 0xDEDA, 0x43AE, {0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA}};
// 5C4061F0-D051-4F43-BC23-5E5E89B3CEC0: header GUID of the S3 save-table message to SMM
inline constexpr EFI_GUID gQorS3SaveCommGuid = {0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}};
// 395C33FE-287F-413E-A055-8088C0E1D43E: SMM configuration-table entry of the runtime services used in SMM
inline constexpr EFI_GUID gSmmRuntimeTableGuid = {0x395C33FE, 0x287F, 0x413E, {0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E}};
// 3B3803D1-4709-45E6-80F6-43722863F427: ChannelSetupPpi of another PEI module
inline constexpr EFI_GUID gChannelSetupPpiGuid = {0x3B3803D1, 0x4709, 0x45E6, {0x80, 0xF6, 0x43, 0x72, 0x28, 0x63, 0xF4, 0x27}};
// A0E5A45F-5374-46B3-B51E-D310B2C48AAE: PlatformHooksPpi, published by PlatformPei
inline constexpr EFI_GUID gPlatformHooksPpiGuid = {0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}};
// 441FFA18-8714-421E-8C95-587080796FEE: second SMM status-code protocol, only cached
inline constexpr EFI_GUID gSmmStatusCodeAltProtocolGuid = {0x441FFA18, 0x8714, 0x421E, {0x8C, 0x95, 0x58, 0x70, 0x80, 0x79, 0x6F, 0xEE}};

//
// Names of the board's firmware files (the .ffs files the board build writes), by which the
// dispatchers, a-priori lists and tools know each module.
//
// CC179B7F-7461-4445-9A2E-CFA58260F0C1: PlatformPei's firmware file
inline constexpr EFI_GUID gPlatformPeiFileGuid = {0xCC179B7F, 0x7461, 0x4445, {0x9A, 0x2E, 0xCF, 0xA5, 0x82, 0x60, 0xF0, 0xC1}};
// FC459780-E487-4C89-8B7F-00FCBC53CA39: PlatformDxe's firmware file
inline constexpr EFI_GUID gPlatformDxeFileGuid = {0xFC459780, 0xE487, 0x4C89, {0x8B, 0x7F, 0x00, 0xFC, 0xBC, 0x53, 0xCA, 0x39}};
// 1B610CD5-226C-4B1D-A6DE-05251F7D40D3: PlatformSmm's firmware file
inline constexpr EFI_GUID gPlatformSmmFileGuid = {0x1B610CD5, 0x226C, 0x4B1D, {0xA6, 0xDE, 0x05, 0x25, 0x1F, 0x7D, 0x40, 0xD3}};
