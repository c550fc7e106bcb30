//
// The UEFI system table, boot services and runtime services, member for member in their published
// order, so that a real firmware, the emulator and our images can call each other.
// GUID parameters are declared CONST: the GUIDs of this system are constants, and constness
// changes nothing in the binary interface.
//
#pragma once
#include "Base.h"

//
// Table header shared by the system, boot-services, runtime-services and SMM system tables.
//
typedef struct {
  // Holds one of the signature constants below, or SMM_SMST_SIGNATURE.
  UINT64 Signature;
  // Encoded as major version in the upper 16 bits and minor in the lower 16, as
  // EFI_2_70_SYSTEM_TABLE_REVISION builds it.
  UINT32 Revision;
  // Size in bytes of the whole table, header included.
  UINT32 HeaderSize;
  // CRC-32 over HeaderSize bytes, computed with this field set to zero.
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
// One UINT64 and four UINT32 fields give 8 + 16 = 24, with no padding.
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER size");
// Signature occupies 0 to 7 and Revision 8 to 11, so HeaderSize starts at 12.
static_assert(OFFSET_OF(EFI_TABLE_HEADER, HeaderSize) == 12, "EFI_TABLE_HEADER layout");

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL       // "IBI SYST"
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544F4F42ULL      // "BOOTSERV"
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544E5552ULL   // "RUNTSERV"
// Major 2 shifted to the upper half, with minor 70 below: (2 << 16) | 70 = 131142.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2U << 16) | 70U)
// The system, boot-services and runtime-services tables all report this same revision.
#define EFI_SYSTEM_TABLE_REVISION EFI_2_70_SYSTEM_TABLE_REVISION
#define EFI_BOOT_SERVICES_REVISION EFI_SYSTEM_TABLE_REVISION
#define EFI_RUNTIME_SERVICES_REVISION EFI_SYSTEM_TABLE_REVISION

//
// Memory.
//
typedef enum {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  // The last real type. EfiMaxMemoryType after it is a count, so a table indexed by memory type
  // needs 16 entries.
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
} EFI_MEMORY_TYPE;
// Checks that the compiler gives this enum 4 bytes, so enum parameters and fields match the 32-bit
// values firmware passes.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "UEFI enumerations are 32 bits");

typedef enum {
  AllocateAnyPages = 0,
  // With AllocateMaxAddress, *Memory holds the highest address allowed on input. With
  // AllocateAddress, it holds the exact address wanted.
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
} EFI_ALLOCATE_TYPE;

// Type is a UINT32 rather than EFI_MEMORY_TYPE, and 4 padding bytes follow it, so PhysicalStart
// sits at 8.
typedef struct {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counts 4 KiB pages, so a 1 MiB range has 256.
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
// 8 bytes for Type and its padding plus four 64-bit fields gives 40. A map returned by
// GetMemoryMap must be walked by the DescriptorSize it reports, which can be larger than this.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR size");
static_assert(OFFSET_OF(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "EFI_MEMORY_DESCRIPTOR layout");

//
// Time.
//
typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Pads the struct so that Nanosecond starts at offset 8.
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Signed minutes from UTC.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
// 7 bytes of date and time, Pad1, a 4-byte Nanosecond, a 2-byte TimeZone, Daylight and Pad2 sum to
// 16.
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME size");
static_assert(OFFSET_OF(EFI_TIME, Second) == 6 && OFFSET_OF(EFI_TIME, Nanosecond) == 8 &&
              OFFSET_OF(EFI_TIME, TimeZone) == 12 && OFFSET_OF(EFI_TIME, Daylight) == 14, "EFI_TIME layout");

typedef struct {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

//
// Task priority levels and events.
//
#define TPL_APPLICATION 4
// Numerically ordered levels. Raising to a higher value, such as TPL_NOTIFY, holds off
// notifications registered at lower ones.
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

#define EVT_TIMER 0x80000000U
#define EVT_RUNTIME 0x40000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
// Includes the EVT_NOTIFY_SIGNAL bit (0x200).
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
// Includes the EVT_RUNTIME and EVT_NOTIFY_SIGNAL bits.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

typedef enum {
  TimerCancel = 0,
  // TimerPeriodic repeats every TriggerTime, while TimerRelative fires once after it. TimerCancel
  // stops a pending timer.
  TimerPeriodic = 1,
  TimerRelative = 2,
} EFI_TIMER_DELAY;

//
// Protocol handler services.
//
typedef enum {
  // The only interface type.
  EFI_NATIVE_INTERFACE = 0,
} EFI_INTERFACE_TYPE;

typedef enum {
  AllHandles = 0,
  // Searches by the Registration value that RegisterProtocolNotify returned, passed as SearchKey.
  ByRegisterNotify = 1,
  ByProtocol = 2,
} EFI_LOCATE_SEARCH_TYPE;

#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001U
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002U
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004U
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008U
// Bits that callers OR together. For example, BY_DRIVER | EXCLUSIVE gives 0x30.
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010U
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020U

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  // The number of times this agent and controller pair has the protocol open.
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// Device paths are only passed through; their nodes are never read here.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // Stored as two bytes rather than a UINT16, so the node has no alignment requirement. The
  // little-endian length is Length[0] | Length[1] << 8.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

//
// Variables.
//
#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
// A variable that is nonvolatile and visible at boot and runtime uses all three bits: 0x7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U

//
// Reset and capsules.
//
typedef enum {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
} EFI_RESET_TYPE;

// A 16-byte GUID and three UINT32 fields give 28 bytes.
typedef struct {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;

//
// Boot services, in table order.
//
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
// Pages counts 4 KiB pages, and the allocated base comes back through Memory.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize is in and out, in bytes. MapKey identifies the map as it was returned, and
// ExitBootServices takes it.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
// TriggerTime is in 100 ns units, so one second is 10,000,000.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
// Index receives the position in Event of the event that was signalled.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(CONST EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
// BufferSize is in and out and counts bytes, not handles.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(CONST EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
// Unlike the SMM version, this takes no table size.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(CONST EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          UINTN *EntryCount);
// Returns an array of GUID pointers and their count, and the caller frees the array.
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// Pairs of (CONST EFI_GUID *, VOID *) follow the handle, ended by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
// Takes the handle by value, followed by the same NULL-ended list of GUID and interface pairs.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);

// After the header come 44 pointer-sized slots in fixed order. A member added, removed or moved
// anywhere shifts every later service and breaks calls across the firmware boundary.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority services
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory services
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Event and timer services
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handler services
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds slot 18 so that RegisterProtocolNotify stays in slot 19.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Image services
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  // Miscellaneous services
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support services
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  // Open and close protocol services
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  // Library services
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  // CRC, memory and event-group services
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;

// Slot N (1-based, after the header) of a table of pointers.
#define EFI_TABLE_SLOT(N) (sizeof(EFI_TABLE_HEADER) + ((N) - 1) * sizeof(VOID *))
// A slot's offset is 24 plus (N - 1) pointers. Slot 38 is at 24 + 37 * 8 = 320 on X64 and 24 + 37
// * 4 = 172 on 32-bit builds.
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == EFI_TABLE_SLOT(1), "RaiseTPL slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == EFI_TABLE_SLOT(6), "AllocatePool slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == EFI_TABLE_SLOT(7), "FreePool slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == EFI_TABLE_SLOT(8), "CreateEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == EFI_TABLE_SLOT(11), "SignalEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CloseEvent) == EFI_TABLE_SLOT(12), "CloseEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == EFI_TABLE_SLOT(14), "InstallProtocolInterface slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == EFI_TABLE_SLOT(19), "RegisterProtocolNotify slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable) == EFI_TABLE_SLOT(22), "InstallConfigurationTable slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Stall) == EFI_TABLE_SLOT(29), "Stall slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == EFI_TABLE_SLOT(38), "LocateProtocol slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CopyMem) == EFI_TABLE_SLOT(42), "CopyMem slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == EFI_TABLE_SLOT(44), "CreateEventEx slot");
#if defined(PLATFORM_X64)
// A 24-byte header plus 44 slots: 24 + 44 * 8 = 376.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES size");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 320 && OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 368,
              "EFI_BOOT_SERVICES offsets");
#else
// A 24-byte header plus 44 slots: 24 + 44 * 4 = 200.
static_assert(sizeof(EFI_BOOT_SERVICES) == 200, "EFI_BOOT_SERVICES size");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 172 && OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 196,
              "EFI_BOOT_SERVICES offsets");
#endif

//
// Runtime services, in table order.
//
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                                           EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  // Has no EFI_STATUS return.
  EFI_RESET_SYSTEM ResetSystem;
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
// Slot 7 is at 24 + 6 * 8 = 72 on X64 and 24 + 6 * 4 = 48 on 32-bit builds, matching the asserts
// below.
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == EFI_TABLE_SLOT(7), "GetVariable slot");
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, QueryVariableInfo) == EFI_TABLE_SLOT(14), "QueryVariableInfo slot");
#if defined(PLATFORM_X64)
// A 24-byte header plus 14 slots: 24 + 14 * 8 = 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136 && OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 72,
              "EFI_RUNTIME_SERVICES layout");
#else
// A 24-byte header plus 14 slots: 24 + 14 * 4 = 80.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80 && OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 48,
              "EFI_RUNTIME_SERVICES layout");
#endif

//
// Configuration table entries and the system table.
//
typedef struct {
  // Identifies the table that VendorTable points to.
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
#if defined(PLATFORM_X64)
// A 16-byte GUID followed directly by an 8-byte pointer.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE size");
#else
// A 16-byte GUID followed directly by a 4-byte pointer.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20, "EFI_CONFIGURATION_TABLE size");
#endif
static_assert(OFFSET_OF(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "EFI_CONFIGURATION_TABLE layout");

// The console protocols are not used on this board; their slots keep their place as plain pointers.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // On X64, 4 padding bytes follow this field, so ConsoleInHandle sits at 24 + 8 + 4 + 4 = 40. On
  // 32-bit builds it sits at 24 + 4 + 4 = 32.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  // Six pointer-sized fields after ConsoleInHandle put this at 40 + 48 = 88 on X64 and 32 + 24 =
  // 56 on 32-bit builds.
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  // Points to NumberOfTableEntries entries.
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
#if defined(PLATFORM_X64)
// ConfigurationTable is at 112, plus 8 gives 120.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40 && OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 88 &&
              OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96 && OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
              OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "EFI_SYSTEM_TABLE offsets");
#else
// ConfigurationTable is at 68, plus 4 gives 72.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72, "EFI_SYSTEM_TABLE size");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConsoleInHandle) == 32 && OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 56 &&
              OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 60 && OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64 &&
              OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 68, "EFI_SYSTEM_TABLE offsets");
#endif

// Entry point of a DXE driver or an SMM driver image.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
