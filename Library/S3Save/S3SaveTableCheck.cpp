//
// The check of the S3 save table before it is closed: its signature and its end marker.
//
#include "DebugPrint.h"
#include "LowLevel.h"
#include "PostCodeHalt.h"
#include "S3SaveInternal.h"

UINT32 QorS3LibTableCheck(VOID) {
  if (mQorS3LibPrivateData == NULL || mQorS3LibPrivateData->Table == 0) {
    return QOR_S3_TABLE_BAD;  // nothing to check
  }
  CONST UINT8 *Table = (CONST UINT8 *)(UINTN)mQorS3LibPrivateData->Table;

  UINT32 Signature = 0;
  MemCopyOverlapSafe(&Signature, Table + OFFSET_OF(QOR_S3_TABLE_HEADER, Signature), sizeof(Signature));
  if (Signature != QOR_S3_TABLE_SIGNATURE) {
    HaltWithPostCode(POST_CODE_S3_TABLE_SIGNATURE);
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3Lib table Signature check fail\n");
    return QOR_S3_TABLE_BAD;
  }

  UINT64 BoundaryOffset = 0;
  MemCopyOverlapSafe(&BoundaryOffset, Table + OFFSET_OF(QOR_S3_TABLE_HEADER, BoundaryOffset), sizeof(BoundaryOffset));
  UINT32 Marker = 0;
  MemCopyOverlapSafe(&Marker, Table + BoundaryOffset, sizeof(Marker));
  // The terminator is written at close, so it must lie inside the table, before the end marker;
  // a terminator offset anywhere else would have the close write outside the table (or over its
  // own marker). Such a table fails the boundary check like a wrong marker.
  UINT64 TerminatorOffset = 0;
  MemCopyOverlapSafe(&TerminatorOffset, Table + OFFSET_OF(QOR_S3_TABLE_HEADER, TerminatorOffset),
                     sizeof(TerminatorOffset));
  BOOLEAN TerminatorInside = TerminatorOffset <= BoundaryOffset && BoundaryOffset - TerminatorOffset >= sizeof(UINT16);
  if (Marker != QOR_S3_TABLE_END_MARKER || !TerminatorInside) {
    HaltWithPostCode(POST_CODE_S3_TABLE_BOUNDARY);
    PlatformDebugPrint(QOR_S3_DEBUG_LEVEL, "QorS3Lib table boundary check fail\n");
    return QOR_S3_TABLE_BAD;
  }
  return QOR_S3_TABLE_GOOD;
}
