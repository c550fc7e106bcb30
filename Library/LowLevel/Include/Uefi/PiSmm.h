//
// System management mode: the SMM system table, the SMM base and SMRAM access protocols, the
// sleep-state and power-button child dispatchers, and SMM communication.
//
#pragma once
#include "Uefi/UefiTables.h"

// Value expected in Hdr.Signature of an EFI_SMM_SYSTEM_TABLE2; the ULL suffix keeps it a 64-bit
// constant to match the UINT64 Signature field of EFI_TABLE_HEADER.
#define SMM_SMST_SIGNATURE 0x54534D53ULL   // "SMST"

// Declared ahead so that SmmInstallConfigurationTable, defined before the table body, can take a
// pointer to the table.
typedef struct EFI_SMM_SYSTEM_TABLE2 EFI_SMM_SYSTEM_TABLE2;

//
// SMI handlers.
//
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                                         VOID *CommBuffer, UINTN *CommBufferSize);

//
// I/O and memory access for SMM code.
//
typedef struct EFI_SMM_CPU_IO2_PROTOCOL EFI_SMM_CPU_IO2_PROTOCOL;

// Each value n selects elements of 1 << n bytes. For example, SMM_IO_UINT16 with Count 3 moves 6
// bytes through Buffer.
typedef enum {
  SMM_IO_UINT8 = 0,
  SMM_IO_UINT16 = 1,
  SMM_IO_UINT32 = 2,
  SMM_IO_UINT64 = 3,
} EFI_SMM_IO_WIDTH;

// One signature serves reads and writes of both memory and I/O space. Address is UINT64 on every
// build, so 32-bit and 64-bit callers pass the same type.
typedef EFI_STATUS(EFIAPI *EFI_SMM_CPU_IO2)(CONST EFI_SMM_CPU_IO2_PROTOCOL *This, EFI_SMM_IO_WIDTH Width,
                                            UINT64 Address, UINTN Count, VOID *Buffer);

// A Read/Write pair, used once for memory and once for I/O space in EFI_SMM_CPU_IO2_PROTOCOL.
typedef struct {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
} EFI_SMM_IO_ACCESS2;

// Mem comes before Io. This order fixes where SmmIo's members sit inside EFI_SMM_SYSTEM_TABLE2.
struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};
// Four function pointers with no padding: 32 bytes on X64 and 16 on 32-bit. Adding a member shifts
// every later SMST offset asserted below.
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 4 * sizeof(VOID *), "EFI_SMM_CPU_IO2_PROTOCOL size");

//
// SMM system table services.
//
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSTALL_CONFIGURATION_TABLE2)(CONST EFI_SMM_SYSTEM_TABLE2 *SystemTable,
                                                                 CONST EFI_GUID *Guid, VOID *Table,
                                                                 UINTN TableSize);
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *Buffer);
// Runs Procedure with ProcArguments on the CPU numbered CpuNumber.
typedef EFI_STATUS(EFIAPI *EFI_SMM_STARTUP_THIS_AP)(EFI_AP_PROCEDURE Procedure, UINTN CpuNumber,
                                                    VOID *ProcArguments);
// Unlike the boot-service notify, which takes an EFI_EVENT, SMM notification calls this function
// directly with the protocol, its interface and its handle.
typedef EFI_STATUS(EFIAPI *EFI_SMM_NOTIFY_FN)(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_REGISTER_PROTOCOL_NOTIFY)(CONST EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function,
                                                             VOID **Registration);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_MANAGE)(CONST EFI_GUID *HandlerType, CONST VOID *Context,
                                                     VOID *CommBuffer, UINTN *CommBufferSize);
// DispatchHandle receives the handle that SmiHandlerUnRegister later takes to remove this handler.
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_REGISTER)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       CONST EFI_GUID *HandlerType, EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_UNREGISTER)(EFI_HANDLE DispatchHandle);

// The pool, page and protocol services share their boot-service signatures.
struct EFI_SMM_SYSTEM_TABLE2 {
  // Carries SMM_SMST_SIGNATURE.
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  // A UINT32 followed by a pointer. On X64, 4 padding bytes follow it, so
  // SmmInstallConfigurationTable lands at 24 + 8 + 4 + 4 = 40; on 32-bit builds it lands at 24 + 4
  // + 4 = 32.
  UINT32 SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;
  // I/O services
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  // Runtime memory services
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  // Multiprocessor services
  EFI_SMM_STARTUP_THIS_AP SmmStartupThisAp;
  // CPU index of the processor running the current SMI handler.
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  // Together with CpuSaveState, a per-CPU array indexed by CPU number from 0 to NumberOfCpus - 1.
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  // Extensibility table
  UINTN NumberOfTableEntries;
  // Points to NumberOfTableEntries entries of EFI_CONFIGURATION_TABLE.
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  // Protocol services
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE SmmUninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL SmmHandleProtocol;
  // Takes an EFI_SMM_NOTIFY_FN rather than an event, so this slot is not interchangeable with the
  // boot-service RegisterProtocolNotify.
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  EFI_LOCATE_HANDLE SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  // SMI management
  EFI_SMM_INTERRUPT_MANAGE SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER SmiHandlerUnRegister;
};
#if defined(PLATFORM_X64)
// Worked out as 232 + 8 = 240: SmiHandlerUnRegister is the last 8-byte slot.
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240, "EFI_SMM_SYSTEM_TABLE2 size");
// The offsets follow from the layout. SmmIo at 48 plus four pointers gives SmmAllocatePool at 80.
// Four memory services and SmmStartupThisAp give 80 + 40 = 120 for CurrentlyExecutingCpu. Four
// more UINTN-sized fields give 152.
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 40 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 48 && OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 88 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 120 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 152 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 160 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 232, "EFI_SMM_SYSTEM_TABLE2 offsets");
#else
// On 32-bit builds, SmmIo at 36 plus 16 gives 52. Four services, SmmStartupThisAp and four CPU
// fields add 36, giving 88. The configuration table pair and five protocol services then put
// SmmLocateProtocol at 116.
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 32 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 36 && OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 52 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 88 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 116 &&
              OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 128, "EFI_SMM_SYSTEM_TABLE2 offsets");
#endif

//
// SMM base: whether the caller runs in SMM, and where the SMM system table is.
//
typedef struct EFI_SMM_BASE2_PROTOCOL EFI_SMM_BASE2_PROTOCOL;

// Writes through InSmram whether the caller is running in SMM.
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
// Stores the SMM system table address through Smst.
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(CONST EFI_SMM_BASE2_PROTOCOL *This,
                                                       EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
// Two function pointers with no padding.
static_assert(sizeof(EFI_SMM_BASE2_PROTOCOL) == 2 * sizeof(VOID *), "EFI_SMM_BASE2_PROTOCOL size");

//
// SMRAM access and the SMRAM ranges.
//
#define EFI_SMRAM_OPEN 0x00000001ULL
// RegionState combines these bits. For example, CLOSED | LOCKED | CACHEABLE gives 0x0E.
#define EFI_SMRAM_CLOSED 0x00000002ULL
#define EFI_SMRAM_LOCKED 0x00000004ULL
#define EFI_CACHEABLE 0x00000008ULL
#define EFI_ALLOCATED 0x00000010ULL
#define EFI_NEEDS_TESTING 0x00000020ULL
#define EFI_NEEDS_ECC_INITIALIZATION 0x00000040ULL

// PhysicalStart is where the range sits in physical memory, and CpuStart is the address the CPU
// uses for it while in SMM. PhysicalSize is in bytes.
typedef struct {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
} EFI_SMRAM_DESCRIPTOR;
// Four UINT64 fields give 32 bytes with no padding on any build. A map holding three ranges
// therefore needs SmramMapSize of 96.
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32 && OFFSET_OF(EFI_SMRAM_DESCRIPTOR, CpuStart) == 8 &&
              OFFSET_OF(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16, "EFI_SMRAM_DESCRIPTOR layout");

typedef struct EFI_SMM_ACCESS2_PROTOCOL EFI_SMM_ACCESS2_PROTOCOL;

// Open, Close and Lock take a non-const This, while GetCapabilities takes a CONST one.
typedef EFI_STATUS(EFIAPI *EFI_SMM_OPEN2)(EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SMM_CLOSE2)(EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SMM_LOCK2)(EFI_SMM_ACCESS2_PROTOCOL *This);
// SmramMapSize is in and out, in bytes: with a map too small the service returns
// EFI_BUFFER_TOO_SMALL and the size needed.
typedef EFI_STATUS(EFIAPI *EFI_SMM_CAPABILITIES2)(CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize,
                                                  EFI_SMRAM_DESCRIPTOR *SmramMap);

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_CLOSE2 Close;
  EFI_SMM_LOCK2 Lock;
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  // After the four pointers, at 32 on X64 and at 16 on 32-bit builds, with OpenState in the next
  // byte.
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 3 * sizeof(VOID *) &&
              OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 4 * sizeof(VOID *) &&
              OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 4 * sizeof(VOID *) + 1, "EFI_SMM_ACCESS2_PROTOCOL layout");

//
// Sleep-state (Sx) child dispatcher.
//
typedef enum {
  SxS0 = 0,
  SxS1 = 1,
  SxS2 = 2,
  SxS3 = 3,
  SxS4 = 4,
  SxS5 = 5,
  // A count of sleep types, not a sleep state. Valid values run from SxS0 to SxS5.
  EfiMaximumSleepType = 6,
} EFI_SLEEP_TYPE;

typedef enum {
  SxEntry = 0,
  SxExit = 1,
  // A count of phases, not a phase.
  EfiMaximumPhase = 2,
} EFI_SLEEP_PHASE;

typedef struct {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
} EFI_SMM_SX_REGISTER_CONTEXT;
// Two 32-bit enums with no padding.
static_assert(sizeof(EFI_SMM_SX_REGISTER_CONTEXT) == 8 && OFFSET_OF(EFI_SMM_SX_REGISTER_CONTEXT, Phase) == 4,
              "EFI_SMM_SX_REGISTER_CONTEXT layout");

typedef struct EFI_SMM_SX_DISPATCH2_PROTOCOL EFI_SMM_SX_DISPATCH2_PROTOCOL;

// RegisterContext names the sleep type and phase on which DispatchFunction is called.
// DispatchHandle receives the handle that UnRegister takes.
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_REGISTER2)(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 CONST EFI_SMM_SX_REGISTER_CONTEXT *RegisterContext,
                                                 EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_UNREGISTER2)(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This,
                                                   EFI_HANDLE DispatchHandle);

struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_SMM_SX_REGISTER2 Register;
  EFI_SMM_SX_UNREGISTER2 UnRegister;
};

//
// Power-button child dispatcher.
//
typedef enum {
  EfiPowerButtonEntry = 0,
  EfiPowerButtonExit = 1,
  // A count of phases, not a phase.
  EfiPowerButtonMax = 2,
} EFI_POWER_BUTTON_PHASE;

typedef struct {
  EFI_POWER_BUTTON_PHASE Phase;
} EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT;
static_assert(sizeof(EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT) == 4, "EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT size");

typedef struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL;

// Unlike the Sx dispatcher, RegisterContext here is not CONST.
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_REGISTER2)(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                           EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                           EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *RegisterContext,
                                                           EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_UNREGISTER2)(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                             EFI_HANDLE DispatchHandle);

struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL {
  EFI_SMM_POWER_BUTTON_REGISTER2 Register;
  EFI_SMM_POWER_BUTTON_UNREGISTER2 UnRegister;
};

//
// SMM communication: a message to the SMI handler registered for HeaderGuid. The header is packed:
// it has no padding and no alignment of its own, so a message may start at any byte.
//
#pragma pack(push, 1)
typedef struct {
  EFI_GUID HeaderGuid;
  // Counts the bytes of Data only, not the header.
  UINTN MessageLength;
  // A one-byte array that stands for a payload of MessageLength bytes. Because that one byte is
  // counted by sizeof, the header length must come from EFI_SMM_COMMUNICATE_HEADER_SIZE.
  UINT8 Data[1];
} EFI_SMM_COMMUNICATE_HEADER;
#pragma pack(pop)
// The whole message is this plus MessageLength. On X64, a 100-byte payload gives 24 + 100 = 124
// for CommSize.
#define EFI_SMM_COMMUNICATE_HEADER_SIZE OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, Data)
static_assert(OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16, "EFI_SMM_COMMUNICATE_HEADER layout");
static_assert(alignof(EFI_SMM_COMMUNICATE_HEADER) == 1, "EFI_SMM_COMMUNICATE_HEADER is packed");
#if defined(PLATFORM_X64)
// 16-byte GUID plus 8-byte UINTN gives 24. sizeof adds only the one Data byte, because packing
// leaves no tail padding.
static_assert(EFI_SMM_COMMUNICATE_HEADER_SIZE == 24 && sizeof(EFI_SMM_COMMUNICATE_HEADER) == 25,
              "EFI_SMM_COMMUNICATE_HEADER size and data offset");
#else
// 16-byte GUID plus 4-byte UINTN gives 20.
static_assert(EFI_SMM_COMMUNICATE_HEADER_SIZE == 20 && sizeof(EFI_SMM_COMMUNICATE_HEADER) == 21,
              "EFI_SMM_COMMUNICATE_HEADER size and data offset");
#endif

typedef struct EFI_SMM_COMMUNICATION_PROTOCOL EFI_SMM_COMMUNICATION_PROTOCOL;

// CommSize, when given, is in and out: the size of the whole message, header included.
typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                                 UINTN *CommSize);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  // Passes CommBuffer, which starts with an EFI_SMM_COMMUNICATE_HEADER, to the handler registered
  // for its HeaderGuid.
  EFI_SMM_COMMUNICATE2 Communicate;
};
