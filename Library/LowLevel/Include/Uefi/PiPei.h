//
// PEI services and the PPIs the PEI module uses: the PEI services table in its published order,
// PPI and notification descriptors, the SMBus2 PPI, the read-only variable PPI and the PCD PPI.
// As elsewhere, GUID parameters and descriptor GUID pointers are CONST so that the constant
// GUIDs of this system can be passed without casts; the binary interface is the same.
//
#pragma once
#include "Uefi/UefiTables.h"
#include "Uefi/PiHob.h"
#include "Uefi/Pcd.h"

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL   // "PEI SERV"

// Declared ahead of their definitions so that the service and notify function types below can take
// pointers to them.
typedef struct EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct EFI_PEI_PPI_DESCRIPTOR EFI_PEI_PPI_DESCRIPTOR;
typedef struct EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;

// Handles are opaque pointers, only stored and passed back to the services that produced them.
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef VOID *EFI_PEI_FV_HANDLE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Firmware-file and volume descriptions and status-code data are only passed through here.
typedef struct EFI_FV_FILE_INFO EFI_FV_FILE_INFO;
typedef struct EFI_FV_FILE_INFO2 EFI_FV_FILE_INFO2;
typedef struct EFI_FV_INFO EFI_FV_INFO;
typedef struct EFI_STATUS_CODE_DATA EFI_STATUS_CODE_DATA;
// These stay incomplete types. The services table can hold pointers to these PPIs, but nothing
// here can reach their members.
typedef struct EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;
typedef struct EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;

//
// PPI and notification descriptors.
//
#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001U
// Flags of a descriptor that publishes a PPI, as opposed to the notify kinds that follow.
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010U
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020U
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040U
// This is CALLBACK | DISPATCH (0x20 | 0x40 = 0x60), a mask that tests whether either notify kind
// is set.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060U
// Set in the Flags of the last descriptor of an array, because a descriptor list has no count and
// is read until it reaches this bit.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000U

// Three pointer-width fields: 24 bytes on X64, 12 on a 32-bit build.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  CONST EFI_GUID *Guid;
  VOID *Ppi;
};

// Called with the notify descriptor it was registered through and the PPI that matched it.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Laid out field for field like the PPI descriptor, with Notify where Ppi sits, and the checks
// below hold both to that.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  CONST EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

#if defined(PLATFORM_X64)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24 && sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "PEI descriptor size");
#else
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12 && sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "PEI descriptor size");
#endif
// Holds the third field of each descriptor at two UINTNs on either width.
static_assert(OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof(UINTN) &&
              OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 2 * sizeof(UINTN), "PEI descriptor layout");

// Entry point of a PEI module.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

//
// PEI services, in table order.
//
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
// Replaces the PPI published by the OldPpi descriptor with the one in NewPpi.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance selects among several PPIs with the same GUID, starting at 0. On success it returns
// both the descriptor and the PPI it points to.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// Length is a UINT16, so one HOB, header included, can be at most 65535 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_FV_FILETYPE SearchType, CONST EFI_PEI_FV_HANDLE FvHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
// CopyMem and SetMem take no PeiServices argument, unlike the services around them. Passing one
// would shift every argument by one place.
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, CONST EFI_GUID *CallerId,
                                                       CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(CONST EFI_PEI_SERVICES **PeiServices);
// FfsFindFileByName and the additions after it mostly omit PeiServices as well. FindSectionData3
// is the exception and takes it first.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(CONST EFI_GUID *FileName, CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO2 *FileInfo);
// ResetSystem2 takes the reset type, a status and optional data, and returns nothing.
typedef VOID(EFIAPI *EFI_PEI_RESET2_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                            VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FREE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                               UINTN Pages);

// The header is followed by 28 pointers in this exact order. Callers reach services by position,
// so the order cannot change.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // PPI services
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  // Boot mode services
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  // HOB services
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  // Firmware volume services
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  // Memory services
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  // Status code and reset
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // I/O and PCI configuration access PPIs the PEI foundation fills in
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  // Later additions
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
// Spot-checks that fields with a gap before them still land in their numbered slots, for example
// CpuIo at slot 19 and FreePages at slot 28.
static_assert(OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == EFI_TABLE_SLOT(1) &&
              OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == EFI_TABLE_SLOT(3) &&
              OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == EFI_TABLE_SLOT(4) &&
              OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == EFI_TABLE_SLOT(7) &&
              OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == EFI_TABLE_SLOT(14) &&
              OFFSET_OF(EFI_PEI_SERVICES, CpuIo) == EFI_TABLE_SLOT(19) &&
              OFFSET_OF(EFI_PEI_SERVICES, FreePages) == EFI_TABLE_SLOT(28), "EFI_PEI_SERVICES slots");
#if defined(PLATFORM_X64)
// A 24-byte header plus 28 × 8 bytes gives 248.
static_assert(sizeof(EFI_PEI_SERVICES) == 248, "EFI_PEI_SERVICES size");
#else
// A 24-byte header plus 28 × 4 bytes gives 136. InstallPpi follows the header at 24, LocatePpi
// sits two slots on at 32, and AllocatePool sits at 24 + 13 × 4 = 76.
static_assert(sizeof(EFI_PEI_SERVICES) == 136 && OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 24 &&
              OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 32 && OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 36 &&
              OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 76, "EFI_PEI_SERVICES layout");
#endif

//
// SMBus2 PPI.
//
typedef struct {
  // A 7-bit address in a UINTN bit-field. The whole struct is one UINTN wide, so SMBus calls pass
  // it by value like a plain integer.
  UINTN SmbusDeviceAddress : 7;
} EFI_SMBUS_DEVICE_ADDRESS;
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == sizeof(UINTN), "EFI_SMBUS_DEVICE_ADDRESS is one UINTN");

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// The operation codes are fixed values from 0 to 11 that the SMBus PPI interprets, so the numbers
// must not change.
typedef enum {
  EfiSmbusQuickRead = 0,
  EfiSmbusQuickWrite = 1,
  EfiSmbusReceiveByte = 2,
  EfiSmbusSendByte = 3,
  EfiSmbusReadByte = 4,
  EfiSmbusWriteByte = 5,
  EfiSmbusReadWord = 6,
  EfiSmbusWriteWord = 7,
  EfiSmbusReadBlock = 8,
  EfiSmbusWriteBlock = 9,
  EfiSmbusProcessCall = 10,
  EfiSmbusBWBRProcessCall = 11,
} EFI_SMBUS_OPERATION;

// The fields are 4 + 5 × 2 + 1 + 1 = 16 bytes with no padding, as the check below confirms.
typedef struct {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
} EFI_SMBUS_UDID;
static_assert(sizeof(EFI_SMBUS_UDID) == 16, "EFI_SMBUS_UDID size");

typedef struct {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
} EFI_SMBUS_DEVICE_MAP;

typedef struct EFI_PEI_SMBUS2_PPI EFI_PEI_SMBUS2_PPI;

// Length is read and written, so the service takes the buffer size from the caller and reports a
// byte count back through the same pointer.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(CONST EFI_PEI_SMBUS2_PPI *This,
                                                                 EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                                 EFI_SMBUS_DEVICE_COMMAND Command,
                                                                 EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                                 UINTN *Length, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_ARP_DEVICE)(CONST EFI_PEI_SMBUS2_PPI *This, BOOLEAN ArpAll,
                                                          EFI_SMBUS_UDID *SmbusUdid,
                                                          EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_GET_ARP_MAP)(CONST EFI_PEI_SMBUS2_PPI *This, UINTN *Length,
                                                           EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS_NOTIFY2_FUNCTION)(CONST EFI_PEI_SMBUS2_PPI *SmbusPpi,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_NOTIFY)(CONST EFI_PEI_SMBUS2_PPI *This,
                                                      EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                      EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);

// Four service pointers followed by a 16-byte GUID stored inline, not by pointer. That is 48 bytes
// on X64 and 32 on a 32-bit build.
struct EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  EFI_PEI_SMBUS2_PPI_ARP_DEVICE ArpDevice;
  EFI_PEI_SMBUS2_PPI_GET_ARP_MAP GetArpMap;
  EFI_PEI_SMBUS2_PPI_NOTIFY Notify;
  EFI_GUID Identifier;
};
static_assert(OFFSET_OF(EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof(VOID *), "EFI_PEI_SMBUS2_PPI layout");
static_assert(sizeof(EFI_PEI_SMBUS2_PPI) == 4 * sizeof(VOID *) + 16, "EFI_PEI_SMBUS2_PPI size");

//
// Read-only variable PPI.
//
typedef struct EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// DataSize is passed by address, so the caller gives the size of Data and the service can write a
// size back. Attributes is passed by pointer too, so the service can return the variable's
// attributes through it.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// VariableNameSize, VariableName and VariableGuid are all passed by address, so the service reads
// the name and GUID the caller supplies and writes the next variable's name, size and GUID back
// through them.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
// Two function pointers and nothing else.
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 2 * sizeof(VOID *), "EFI_PEI_READ_ONLY_VARIABLE2_PPI size");
