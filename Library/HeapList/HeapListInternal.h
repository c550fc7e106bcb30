//
// Inside the early-heap hand-off: the module's copy of the list state, the import steps, and the
// node allocator that each build supplies (boot-services pool in the DXE driver, SMM pool in the
// SMM driver).
//
#pragma once
#include "HeapList.h"

// A heap-buffer HOB: the GUID-extension header (24 bytes), HEAP_BUFFER_HEADER, then the data.
#define HEAP_BUFFER_HOB_HEADER_OFFSET 24
#define HEAP_BUFFER_HOB_DATA_OFFSET 40

// The list this module uses: its own head inside mHeapListProtocol, or the published one.
extern HEAP_LIST_LINK *mHeapListHead;
// The interface a publishing module installs; it lives in the module's static data.
extern HEAP_LIST_PROTOCOL mHeapListProtocol;
// The handle mHeapListProtocol was installed on; NULL unless this module published the list.
extern EFI_HANDLE mHeapListHandle;
// The HOB list found in the configuration table; NULL until found.
extern VOID *mHobList;

// Copies every heap-buffer HOB that is handed on into a node at the tail of mHeapListHead.
VOID HeapListImportHobs(VOID);
// Allocates a node for Header's buffer, copies the header into it and links it at the tail.
// EFI_UNSUPPORTED (after the class's post code) when no node can be allocated; *Node is then
// left alone.
EFI_STATUS HeapListAddNode(CONST HEAP_BUFFER_HEADER *Header, HEAP_BUFFER_NODE **Node);

// The build's node allocator: Size bytes for a buffer of MemoryClass, or NULL.
VOID *HeapListAllocateNode(UINTN Size, UINT8 MemoryClass);
