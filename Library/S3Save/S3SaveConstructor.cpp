//
// The S3 hand-off's constructor: note the MMIO configuration space, then attach to the block
// another module published, or create, publish and watch a new one.
//
#include "DebugPrint.h"
#include "LowLevel.h"
#include "ModuleGlobals.h"
#include "PostCodeHalt.h"
#include "S3SaveInternal.h"
#include "S3SaveMemory.h"

constinit QOR_S3_LIB_PRIVATE_DATA *mQorS3LibPrivateData = NULL;
constinit QOR_S3_LIB_PRIVATE_DATA *mQorS3CreatedBlock = NULL;
constinit EFI_EVENT mQorS3BootScriptLockEvent = NULL;
constinit EFI_EVENT mQorS3CloseTableEvent = NULL;
constinit UINT64 MmioCfgBase = 0;
constinit UINT32 MmioCfgSize = 0;

UINT64 QorS3PcdGet64(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == NULL ? 0 : Pcd->Get64(Token);
}

VOID QorS3PcdSet64(UINTN Token, UINT64 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != NULL) {
    Pcd->Set64(Token, Value);
  }
}

// Records the MMIO configuration space: base in bits 63:20, size 2^(bits 5:2) MiB.
static VOID NoteMmioConfigSpace(VOID) {
  UINT64 Value = MsrRead(MSR_MMIO_CFG_BASE);
  if ((Value & 1) == 0) {
    HaltWithPostCode(POST_CODE_S3_MMIO_CFG_DISABLED);
    return;
  }
  MmioCfgBase = Value & ~0xFFFFFULL;
  MmioCfgSize = (UINT32)((1ULL << ((Value >> 2) & 0xF)) << 20);
}

EFI_STATUS EFIAPI QorS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  UINT64 Published = QorS3PcdGet64(PCD_QOR_S3_PRIVATE_DATA);
  NoteMmioConfigSpace();

  if (Published != 0) {
    // Another module created the block and owns its events.
    mQorS3LibPrivateData = (QOR_S3_LIB_PRIVATE_DATA *)(UINTN)Published;
    return EFI_SUCCESS;
  }

  PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3LibPrivateData allocation\n");
  QOR_S3_LIB_PRIVATE_DATA *Block = (QOR_S3_LIB_PRIVATE_DATA *)QorS3AllocateBlock(sizeof(QOR_S3_LIB_PRIVATE_DATA));
  if (Block == NULL) {
    HaltWithPostCode(POST_CODE_S3_BLOCK_ALLOCATION);
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3LibPrivateData allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Block->Table = 0;
  Block->BootScriptLocked = 0;
  Block->TableClosed = 0;
  QorS3PcdSet64(PCD_QOR_S3_PRIVATE_DATA, (UINT64)(UINTN)Block);

  // The signal right after the registration runs the notification at once, so a ready-to-lock
  // protocol that is already installed is caught; the notification then needs the block.
  mQorS3CreatedBlock = Block;
  EFI_EVENT LockEvent = NULL;
  mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, QorS3SaveBootScriptLockCallBack, NULL, &LockEvent);
  if (LockEvent == NULL) {
    HaltWithPostCode(POST_CODE_S3_LOCK_EVENT);
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3SaveLib create BootScriptLock Event fail\n");
    return EFI_UNSUPPORTED;
  }
  mQorS3BootScriptLockEvent = LockEvent;
  VOID *Registration = NULL;
  mBootServices->RegisterProtocolNotify(&gEfiDxeSmmReadyToLockProtocolGuid, LockEvent, &Registration);
  mBootServices->SignalEvent(LockEvent);

  EFI_EVENT CloseEvent = NULL;
  EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, QorS3SaveCloseTableCallBack,
                                                   NULL, &gEfiEventReadyToBootGuid, &CloseEvent);
  if (Status != EFI_SUCCESS) {
    HaltWithPostCode(POST_CODE_S3_CLOSE_EVENT);
  }
  if (EFI_ERROR(Status)) {
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3SaveLib create CloseTable Event fail\n");
    return EFI_UNSUPPORTED;
  }
  mQorS3CloseTableEvent = CloseEvent;

  mQorS3LibPrivateData = Block;
  return EFI_SUCCESS;
}
