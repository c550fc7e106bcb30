//
// The creating module's two notifications: the boot-script lock, and the close of the S3 save
// table at ready-to-boot.
//
#include "DebugPrint.h"
#include "LowLevel.h"
#include "ModuleGlobals.h"
#include "PostCodeHalt.h"
#include "S3SaveInternal.h"
#include "S3SaveMemory.h"

// Closes a notification's own event once, forgetting the stored handle so that the destructor
// does not close it a second time.
static VOID CloseOwnEvent(EFI_EVENT Event, EFI_EVENT *Stored) {
  if (Event == NULL) {
    return;
  }
  mBootServices->CloseEvent(Event);
  if (*Stored == Event) {
    *Stored = NULL;
  }
}

VOID EFIAPI QorS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  VOID *Interface = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &Interface))) {
    return;  // not installed yet: the event stays registered for its installation
  }
  CloseOwnEvent(Event, &mQorS3BootScriptLockEvent);
  if (mQorS3CreatedBlock != NULL) {
    mQorS3CreatedBlock->BootScriptLocked = 1;
  }
}

// Sends the block's address to the SMM handler through the communication buffer of PCD 516.
// FALSE when nothing could be sent.
static BOOLEAN SendBlockToSmm(QOR_S3_LIB_PRIVATE_DATA *Block) {
  UINT64 BufferAddress = QorS3PcdGet64(PCD_QOR_S3_COMM_BUFFER);
  if (BufferAddress == 0) {
    HaltWithPostCode(POST_CODE_S3_NO_COMM_BUFFER);
    return FALSE;
  }
  VOID *Buffer = (VOID *)(UINTN)BufferAddress;
  QOR_S3_COMM_MESSAGE Message;
  MemZero(&Message, sizeof(Message));
  Message.HeaderGuid = gQorS3SaveCommGuid;
  Message.MessageLength = QOR_S3_COMM_PAYLOAD_SIZE;
  Message.Command = QOR_S3_COMM_COMMAND_CLOSE_TABLE;
  Message.PrivateData = (UINT64)(UINTN)Block;
  MemCopyOverlapSafe(Buffer, &Message, sizeof(Message));

  VOID *Interface = NULL;
  EFI_STATUS Status = mBootServices->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL, &Interface);
  if (Status != EFI_SUCCESS) {
    HaltWithPostCode(POST_CODE_S3_COMM_PROTOCOL);
  }
  if (EFI_ERROR(Status) || Interface == NULL) {
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3SaveLib locate SmmCommunicationProtocol fail \n");
    return FALSE;
  }
  EFI_SMM_COMMUNICATION_PROTOCOL *Communication = (EFI_SMM_COMMUNICATION_PROTOCOL *)Interface;
  UINTN Size = QOR_S3_COMM_MESSAGE_SIZE;
  Communication->Communicate(Communication, Buffer, &Size);
  return TRUE;
}

VOID EFIAPI QorS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  // Once per boot, however often the ready-to-boot group is signalled.
  CloseOwnEvent(Event, &mQorS3CloseTableEvent);
  PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3SaveCloseTableCallBack\n");

  QOR_S3_LIB_PRIVATE_DATA *Block = mQorS3LibPrivateData;
  // A table already sent has been freed: should the event have survived its close (the firmware
  // refused it), a later ready-to-boot must leave the table alone.
  if (Block != NULL && Block->TableClosed == 1) {
    return;
  }
  if (Block == NULL || Block->Table == 0) {
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "mQorS3LibPrivateData is NULL\n");
    return;
  }
  if (QorS3LibTableCheck() != QOR_S3_TABLE_GOOD) {
    return;
  }

  UINT8 *Table = (UINT8 *)(UINTN)Block->Table;
  UINT64 TerminatorOffset = 0;
  MemCopyOverlapSafe(&TerminatorOffset, Table + OFFSET_OF(QOR_S3_TABLE_HEADER, TerminatorOffset),
                     sizeof(TerminatorOffset));
  MemFill(Table + TerminatorOffset, sizeof(UINT16), 0xFF);  // 0xFFFF

  if (!SendBlockToSmm(Block)) {
    return;
  }
  Block->TableClosed = 1;
  // Table keeps its value: the SMM handler identifies the hand-off by it.
  QorS3FreeTable(Table);
}
