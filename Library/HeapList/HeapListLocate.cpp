//
// Lookup by handle. The caller reads the buffer in place; nothing is copied.
//
#include "HeapListInternal.h"

UINT32 HeapListLocateBuffer(HEAP_BUFFER_QUERY *Query, VOID *Context) {
  (VOID) Context;
  if (Query == NULL) {
    return HEAP_LIST_NOT_FOUND;
  }
  // Before the constructor has run there is no list: nothing is found.
  if (mHeapListHead != NULL) {
    for (HEAP_LIST_LINK *Link = mHeapListHead->ForwardLink; Link != mHeapListHead; Link = Link->ForwardLink) {
      HEAP_BUFFER_NODE *Node = (HEAP_BUFFER_NODE *)Link;
      if (Node->Header.Handle == Query->Handle && Node->Header.Signature == HEAP_BUFFER_SIGNATURE) {
        Query->Size = Node->Header.Size;
        Query->Data = (UINT8 *)Node + HEAP_BUFFER_NODE_DATA_OFFSET;
        return HEAP_LIST_FOUND;
      }
    }
  }
  Query->Size = 0;
  Query->Data = NULL;
  return HEAP_LIST_NOT_FOUND;
}
