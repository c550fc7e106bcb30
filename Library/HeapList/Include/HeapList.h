//
// Early-heap hand-off: buffers the PEI heap hands on in GUID HOBs are copied once per boot into
// pool memory, kept on one circular list shared by every 64-bit module through HEAP_LIST_PROTOCOL,
// and looked up by their 32-bit handle.
//
#pragma once
#include "Uefi.h"

#define HEAP_BUFFER_SIGNATURE 0x50414548u  // "HEAP" in memory order
#define HEAP_MEMORY_CLASS_RUNTIME 8        // copies of this class go to runtime-services pool
#define HEAP_HAND_OFF_IMPORT 1

// Lookup results (32-bit).
#define HEAP_LIST_FOUND 0u
#define HEAP_LIST_NOT_FOUND 2u

// Post codes of this library (upper half 7).
#define POST_CODE_HEAP_LIST_INSTALL 0x70268u
#define POST_CODE_HEAP_NODE_RUNTIME 0x70177u
#define POST_CODE_HEAP_NODE_BOOT 0x70180u

// The header the early phase writes in front of every handed-on buffer (HOB offset 24).
typedef struct {
  UINT32 Signature;
  UINT32 Handle;
  UINT32 Size;
  UINT8 MemoryClass;
  UINT8 HandOff;
  UINT16 Reserved;
} HEAP_BUFFER_HEADER;
static_assert(sizeof(HEAP_BUFFER_HEADER) == 16, "HEAP_BUFFER_HEADER is 16 bytes");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, Handle) == 4 && OFFSET_OF(HEAP_BUFFER_HEADER, Size) == 8 &&
                  OFFSET_OF(HEAP_BUFFER_HEADER, MemoryClass) == 12 && OFFSET_OF(HEAP_BUFFER_HEADER, HandOff) == 13,
              "HEAP_BUFFER_HEADER layout");

typedef struct HEAP_LIST_LINK {
  struct HEAP_LIST_LINK *ForwardLink;
  struct HEAP_LIST_LINK *BackLink;
} HEAP_LIST_LINK;

// One imported buffer: links, a copy of the header, then Size bytes of data (32 bytes from the start).
typedef struct {
  HEAP_LIST_LINK Link;
  HEAP_BUFFER_HEADER Header;
  // UINT8 Data[Size] follows.
} HEAP_BUFFER_NODE;
#if defined(PLATFORM_X64)
static_assert(sizeof(HEAP_BUFFER_NODE) == 32, "HEAP_BUFFER_NODE header is 32 bytes");
static_assert(OFFSET_OF(HEAP_BUFFER_NODE, Header) == 16, "HEAP_BUFFER_NODE layout");
#endif
#define HEAP_BUFFER_NODE_DATA_OFFSET 32

// Installed under gHeapListProtocolGuid; an attaching module uses the interface address + 8 as the head.
typedef struct {
  UINT64 Revision;
  HEAP_LIST_LINK Head;
} HEAP_LIST_PROTOCOL;
static_assert(OFFSET_OF(HEAP_LIST_PROTOCOL, Head) == 8, "HEAP_LIST_PROTOCOL head at offset 8");

// Argument of the lookup: Handle in, Size and Data out.
typedef struct {
  UINT32 Handle;
  UINT32 Size;
  VOID *Data;
} HEAP_BUFFER_QUERY;
static_assert(OFFSET_OF(HEAP_BUFFER_QUERY, Size) == 4 && OFFSET_OF(HEAP_BUFFER_QUERY, Data) == 8,
              "HEAP_BUFFER_QUERY layout");

// Returns the HOB list from the system table's configuration table (cached), or NULL.
VOID *FindHobList(VOID);
// Library constructor: attach to the published list, or import the heap HOBs and publish them.
VOID HeapListInit(VOID);
// Library destructor, for a module whose entry fails (its image is then unloaded): withdraws
// HEAP_LIST_PROTOCOL if this module installed it, so no later module attaches to a list inside
// an unloaded image. Does nothing in a module that attached or could not install.
VOID HeapListDestructor(VOID);
// Finds the first buffer with Query->Handle. HEAP_LIST_FOUND or HEAP_LIST_NOT_FOUND.
UINT32 HeapListLocateBuffer(HEAP_BUFFER_QUERY *Query, VOID *Context);
