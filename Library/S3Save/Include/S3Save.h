//
// S3 save-table hand-off: one private-data block per boot, shared by every 64-bit module through
// PCD 515, through which the platform code that fills the S3 save table reaches it. The module
// that creates the block marks it when the boot script is locked (the DXE-SMM ready-to-lock
// protocol appears) and, at ready-to-boot, checks the table, writes its terminator, sends the
// block's address to the SMM handler in a 40-byte message and frees the table.
//
#pragma once
#include "Uefi.h"

// PCD tokens of the hand-off (both 64 bits wide).
#define PCD_QOR_S3_PRIVATE_DATA 515  // address of the block; 0 until the first module creates it
#define PCD_QOR_S3_COMM_BUFFER 516   // address of a communication buffer of at least 40 bytes

// Debug level of the library's messages.
#define QOR_S3_DEBUG_LEVEL 0x4000000000000ULL

// Post codes of this library (upper half 9).
#define POST_CODE_S3_MMIO_CFG_DISABLED 0x90869u   // MSR 0xC0010058 bit 0 clear
#define POST_CODE_S3_BLOCK_ALLOCATION 0x90875u    // the block could not be allocated
#define POST_CODE_S3_LOCK_EVENT 0x90898u          // no BootScriptLock event
#define POST_CODE_S3_CLOSE_EVENT 0x90915u         // CreateEventEx for the CloseTable event not 0
#define POST_CODE_S3_TABLE_SIGNATURE 0x90672u     // the table does not start with "QS3T"
#define POST_CODE_S3_TABLE_BOUNDARY 0x90677u      // the end marker is wrong
#define POST_CODE_S3_NO_COMM_BUFFER 0x90821u      // PCD 516 is 0
#define POST_CODE_S3_COMM_PROTOCOL 0x90835u       // LocateProtocol for SMM communication not 0
#define POST_CODE_S3_CLOSE_LOCK_EVENT 0x90941u    // destructor: CloseEvent of the BootScriptLock event
#define POST_CODE_S3_CLOSE_TABLE_EVENT 0x90946u   // destructor: CloseEvent of the CloseTable event

// Results of QorS3LibTableCheck.
#define QOR_S3_TABLE_GOOD 0u
#define QOR_S3_TABLE_BAD 7u

// The processor's MMIO configuration-space base register: bit 0 enable, bits 5:2 log2 of the
// size in MiB, the base in bits 63:20.
#define MSR_MMIO_CFG_BASE 0xC0010058u

//
// The shared private-data block (16 bytes, reached by address from every module and from SMM).
//
typedef struct {
  UINT8 BootScriptLocked;  // 1 once the ready-to-lock protocol was seen
  UINT8 TableClosed;       // 1 once the table was sent to SMM
  UINT8 Reserved[6];       // cleared at creation
  UINT64 Table;            // address of the S3 save table; 0 until the filling code links it
} QOR_S3_LIB_PRIVATE_DATA;
static_assert(sizeof(QOR_S3_LIB_PRIVATE_DATA) == 16, "QOR_S3_LIB_PRIVATE_DATA is 16 bytes");
static_assert(OFFSET_OF(QOR_S3_LIB_PRIVATE_DATA, BootScriptLocked) == 0 &&
                  OFFSET_OF(QOR_S3_LIB_PRIVATE_DATA, TableClosed) == 1 &&
                  OFFSET_OF(QOR_S3_LIB_PRIVATE_DATA, Reserved) == 2 && OFFSET_OF(QOR_S3_LIB_PRIVATE_DATA, Table) == 8,
              "QOR_S3_LIB_PRIVATE_DATA layout");

//
// The header fields of the S3 save table that this library reads or writes. Bytes 4 to 31
// belong to the code that fills the table.
//
#define QOR_S3_TABLE_SIGNATURE 0x54335351u  // "QS3T" in memory order
#define QOR_S3_TABLE_END_MARKER 0x01558844u
#define QOR_S3_TABLE_TERMINATOR 0xFFFFu

typedef struct {
  UINT32 Signature;
  UINT8 FillerOwned[28];
  UINT64 BoundaryOffset;    // offset of the 32-bit end marker
  UINT64 TerminatorOffset;  // offset where the 16-bit terminator goes at close
} QOR_S3_TABLE_HEADER;
static_assert(sizeof(QOR_S3_TABLE_HEADER) == 48, "QOR_S3_TABLE_HEADER is 48 bytes");
static_assert(OFFSET_OF(QOR_S3_TABLE_HEADER, BoundaryOffset) == 32 &&
                  OFFSET_OF(QOR_S3_TABLE_HEADER, TerminatorOffset) == 40,
              "QOR_S3_TABLE_HEADER layout");

//
// The message to the SMM handler: an SMM communicate header (GUID, 64-bit length) followed by a
// 16-byte payload. 40 bytes, written at the start of the communication buffer.
//
#define QOR_S3_COMM_COMMAND_CLOSE_TABLE 1u
#define QOR_S3_COMM_PAYLOAD_SIZE 16u
#define QOR_S3_COMM_MESSAGE_SIZE 40u

typedef struct {
  EFI_GUID HeaderGuid;   // gQorS3SaveCommGuid
  UINT64 MessageLength;  // QOR_S3_COMM_PAYLOAD_SIZE
  UINT32 Command;        // QOR_S3_COMM_COMMAND_CLOSE_TABLE
  UINT32 Reserved;       // 0
  UINT64 PrivateData;    // address of the QOR_S3_LIB_PRIVATE_DATA block
} QOR_S3_COMM_MESSAGE;
static_assert(sizeof(QOR_S3_COMM_MESSAGE) == QOR_S3_COMM_MESSAGE_SIZE, "QOR_S3_COMM_MESSAGE is 40 bytes");
static_assert(OFFSET_OF(QOR_S3_COMM_MESSAGE, MessageLength) == 16 && OFFSET_OF(QOR_S3_COMM_MESSAGE, Command) == 24 &&
                  OFFSET_OF(QOR_S3_COMM_MESSAGE, Reserved) == 28 && OFFSET_OF(QOR_S3_COMM_MESSAGE, PrivateData) == 32,
              "QOR_S3_COMM_MESSAGE layout");
#if defined(PLATFORM_X64)
static_assert(OFFSET_OF(QOR_S3_COMM_MESSAGE, Command) == EFI_SMM_COMMUNICATE_HEADER_SIZE,
              "the payload follows the SMM communicate header");
#endif

//
// Module state, one copy per module.
//
// The block in use: the published one, or the one this module created; NULL until the
// constructor succeeds.
extern QOR_S3_LIB_PRIVATE_DATA *mQorS3LibPrivateData;
// The two events of the creating module; NULL when not created, or once closed.
extern EFI_EVENT mQorS3BootScriptLockEvent;
extern EFI_EVENT mQorS3CloseTableEvent;
// The MMIO configuration space as MSR 0xC0010058 reported it at construction; 0 when disabled.
extern UINT64 MmioCfgBase;
extern UINT32 MmioCfgSize;

//
// Library interface.
//
// Constructor: attaches to the published block, or creates, publishes and watches a new one.
EFI_STATUS EFIAPI QorS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Destructor, run when the module's entry fails: closes the events the constructor created.
EFI_STATUS EFIAPI QorS3SaveLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Notification of the ready-to-lock protocol: marks the block locked (once).
VOID EFIAPI QorS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context);
// ReadyToBoot notification: checks, terminates and sends the table, then frees it (once).
VOID EFIAPI QorS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);
// Checks the table the block links: QOR_S3_TABLE_GOOD, or QOR_S3_TABLE_BAD after a post code
// and a message.
UINT32 QorS3LibTableCheck(VOID);

//
// Provided by the module that links this library: its cached PCD_PROTOCOL (NULL when the
// firmware has none).
//
PCD_PROTOCOL *GetPcdProtocol(VOID);
