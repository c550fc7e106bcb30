//
// Import of the heap-buffer HOBs: each one handed on becomes a node at the tail of the list, in
// HOB-list order.
//
// HOB fields are copied out before use, so that a HOB at any byte alignment reads correctly, and
// nothing is read beyond the HobLength a HOB declares: a HOB too short for its header or its data
// is stepped over, and a HobLength below the generic header's size (which cannot advance the
// walk) ends it.
//
#include "HeapListInternal.h"
#include "LowLevel.h"
#include "PostCodeHalt.h"

STATIC VOID ImportHeapBufferHob(CONST UINT8 *Hob, UINT16 HobLength) {
  HEAP_BUFFER_HEADER Header;
  if (HobLength < HEAP_BUFFER_HOB_DATA_OFFSET) {
    return;
  }
  MemCopyOverlapSafe(&Header, Hob + HEAP_BUFFER_HOB_HEADER_OFFSET, sizeof(Header));
  if (Header.Signature != HEAP_BUFFER_SIGNATURE || Header.HandOff != HEAP_HAND_OFF_IMPORT) {
    return;
  }
  if ((UINT64)HobLength < HEAP_BUFFER_HOB_DATA_OFFSET + (UINT64)Header.Size) {
    return;
  }
  HEAP_BUFFER_NODE *Node = NULL;
  if (HeapListAddNode(&Header, &Node) != EFI_SUCCESS) {
    return;  // no node: this buffer is left out, the others still come
  }
  if (Header.Size != 0) {
    MemCopyOverlapSafe((UINT8 *)Node + HEAP_BUFFER_NODE_DATA_OFFSET, Hob + HEAP_BUFFER_HOB_DATA_OFFSET, Header.Size);
  }
}

VOID HeapListImportHobs(VOID) {
  CONST UINT8 *Hob = (CONST UINT8 *)FindHobList();
  if (Hob == NULL) {
    return;
  }
  for (;;) {
    EFI_HOB_GENERIC_HEADER Generic;
    MemCopyOverlapSafe(&Generic, Hob, sizeof(Generic));
    if (Generic.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Generic.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return;
    }
    if (Generic.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Generic.HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      EFI_GUID Name;
      MemCopyOverlapSafe(&Name, Hob + OFFSET_OF(EFI_HOB_GUID_TYPE, Name), sizeof(Name));
      if (GuidEquals(&Name, &gHeapBufferHobGuid)) {
        ImportHeapBufferHob(Hob, Generic.HobLength);
      }
    }
    Hob += Generic.HobLength;
  }
}

EFI_STATUS HeapListAddNode(CONST HEAP_BUFFER_HEADER *Header, HEAP_BUFFER_NODE **Node) {
  HEAP_BUFFER_NODE *New =
      (HEAP_BUFFER_NODE *)HeapListAllocateNode((UINTN)(HEAP_BUFFER_NODE_DATA_OFFSET + (UINT64)Header->Size),
                                               Header->MemoryClass);
  if (New == NULL) {
    HaltWithPostCode(Header->MemoryClass == HEAP_MEMORY_CLASS_RUNTIME ? POST_CODE_HEAP_NODE_RUNTIME
                                                                      : POST_CODE_HEAP_NODE_BOOT);
    return EFI_UNSUPPORTED;
  }
  *Node = New;
  MemCopyOverlapSafe(&New->Header, Header, sizeof(HEAP_BUFFER_HEADER));

  HEAP_LIST_LINK *Last = mHeapListHead->BackLink;
  New->Link.ForwardLink = mHeapListHead;
  New->Link.BackLink = Last;
  Last->ForwardLink = &New->Link;
  mHeapListHead->BackLink = &New->Link;
  return EFI_SUCCESS;
}
