//
// Fuzzing the early-heap hand-off: the import of a raw HOB list and the lookup by handle.
//
// Input layout:
//   byte 0     environment: bit 0 the list is already published (the module attaches), bit 1
//              the installation of the list fails, bit 2 no HOB list in the configuration table
//   byte 1     pool failures: AllocatePool call n fails when bit n % 8 is set
//   bytes 2-5  one more handle to look up (little-endian)
//   then       the HOB list
//
// A HOB list has no length of its own: the producer lays each HOB out over the HobLength it
// declares and ends the list with an end-of-list HOB. The harness keeps that shape and fuzzes
// everything inside it: it takes HOBs from the input while each one's HobLength fits in what is
// left, stops at the first that does not (or at a HobLength below the generic header, which it
// keeps as the last HOB), and appends the end-of-list HOB. The list sits in a heap block of
// exactly its size, and pool blocks come from the host heap, so a read past a HOB's declared
// length into the next block or a node overrun is reported.
//
// The harness also works out, by the hand-off's documented rules, which buffers must be
// imported, and checks the list the module ends with node by node (header and data, in HOB
// order), each lookup's answer, and the post codes of failed allocations and installation.
//
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Fuzz/FuzzFirmware.h"
#include "HeapListInternal.h"
#include "Uefi.h"

namespace {

enum : uint8_t { kAttach = 0x01, kInstallFails = 0x02, kNoHobList = 0x04 };
constexpr size_t kHeaderBytes = 6;
constexpr size_t kGenericHeader = 8;

void Expect(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "heap list: %s\n", What);
    std::abort();
  }
}

uint16_t Read16(const uint8_t *P) { return uint16_t(P[0] | P[1] << 8); }
uint32_t Read32(const uint8_t *P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

struct Expected {
  HEAP_BUFFER_HEADER Header;
  const uint8_t *Data;  // inside the laid-out list
};

// The HOB list as a producer lays it out: the input's HOBs while they fit, then the end HOB.
std::vector<uint8_t> LayOut(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> List;
  size_t Offset = 0;
  while (Size - Offset >= kGenericHeader) {
    const uint16_t Type = Read16(Data + Offset);
    const uint16_t Length = Read16(Data + Offset + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (Length < kGenericHeader) {
      List.insert(List.end(), Data + Offset, Data + Offset + kGenericHeader);
      break;
    }
    if (Length > Size - Offset) break;
    List.insert(List.end(), Data + Offset, Data + Offset + Length);
    Offset += Length;
  }
  const uint8_t End[kGenericHeader] = {0xFF, 0xFF, kGenericHeader, 0, 0, 0, 0, 0};
  List.insert(List.end(), End, End + kGenericHeader);
  return List;
}

// The buffers the hand-off imports from a laid-out list, in order.
std::vector<Expected> Importable(const uint8_t *List) {
  std::vector<Expected> Out;
  for (const uint8_t *Hob = List;; ) {
    const uint16_t Type = Read16(Hob);
    const uint16_t Length = Read16(Hob + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < kGenericHeader) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= HEAP_BUFFER_HOB_DATA_OFFSET &&
        std::memcmp(Hob + kGenericHeader, &gHeapBufferHobGuid, sizeof(EFI_GUID)) == 0) {
      Expected E;
      std::memcpy(&E.Header, Hob + HEAP_BUFFER_HOB_HEADER_OFFSET, sizeof(E.Header));
      if (E.Header.Signature == HEAP_BUFFER_SIGNATURE && E.Header.HandOff == HEAP_HAND_OFF_IMPORT &&
          uint64_t(Length) >= HEAP_BUFFER_HOB_DATA_OFFSET + uint64_t(E.Header.Size)) {
        E.Data = Hob + HEAP_BUFFER_HOB_DATA_OFFSET;
        Out.push_back(E);
      }
    }
    Hob += Length;
  }
  return Out;
}

void ResetLibrary() {
  mHeapListHead = nullptr;
  mHeapListHandle = nullptr;
  mHobList = nullptr;
  mHeapListProtocol.Head = {nullptr, nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) return 0;
  const uint8_t Environment = Data[0];
  const uint8_t FailMask = Data[1];
  const uint32_t ExtraHandle = Read32(Data + 2);

  const std::vector<uint8_t> Laid = LayOut(Data + kHeaderBytes, Size - kHeaderBytes);
  auto *List = static_cast<uint8_t *>(std::malloc(Laid.size()));
  std::memcpy(List, Laid.data(), Laid.size());

  ResetLibrary();
  emu::FuzzFirmware F;
  F.FailAllocations(FailMask);
  F.InstallStatus = (Environment & kInstallFails) != 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  // A published list of one node, for the attaching module.
  HEAP_LIST_PROTOCOL Published = {1, {nullptr, nullptr}};
  HEAP_BUFFER_NODE PublishedNode = {{&Published.Head, &Published.Head},
                                    {HEAP_BUFFER_SIGNATURE, ExtraHandle, 0, 0, HEAP_HAND_OFF_IMPORT, 0}};
  Published.Head = {&PublishedNode.Link, &PublishedNode.Link};
  if ((Environment & kAttach) != 0) F.Answer(gHeapListProtocolGuid, EFI_SUCCESS, &Published);
  if ((Environment & kNoHobList) == 0) F.AddConfigurationTable(gEfiHobListGuid, List);

  HeapListInit();

  // What the module's list must hold: the published node when it attached; otherwise every
  // importable buffer whose allocation succeeded.
  std::vector<Expected> Want;
  std::vector<uint32_t> WantCodes;
  if ((Environment & kAttach) != 0) {
    Want.push_back({PublishedNode.Header, reinterpret_cast<const uint8_t *>(&PublishedNode + 1)});
    Expect(F.AllocatePoolCalls() == 0 && F.Installations() == 0, "an attaching module allocates and installs nothing");
  } else {
    const std::vector<Expected> All = (Environment & kNoHobList) != 0 ? std::vector<Expected>{} : Importable(List);
    Expect(F.AllocatePoolCalls() == All.size(), "one allocation per importable buffer");
    for (size_t I = 0; I < All.size(); I++) {
      if ((FailMask >> (I % 8) & 1) == 0) {
        Want.push_back(All[I]);
      } else {
        WantCodes.push_back(All[I].Header.MemoryClass == HEAP_MEMORY_CLASS_RUNTIME ? POST_CODE_HEAP_NODE_RUNTIME
                                                                                   : POST_CODE_HEAP_NODE_BOOT);
      }
    }
    if ((Environment & kInstallFails) != 0) WantCodes.push_back(POST_CODE_HEAP_LIST_INSTALL);
  }
  Expect(F.PostCodes() == WantCodes, "post codes of failed allocations and installation");

  // The list, node by node.
  Expect(mHeapListHead != nullptr, "a list after the constructor");
  size_t Index = 0;
  for (HEAP_LIST_LINK *Link = mHeapListHead->ForwardLink; Link != mHeapListHead; Link = Link->ForwardLink, Index++) {
    Expect(Index < Want.size(), "no more nodes than buffers");
    Expect(Link->ForwardLink->BackLink == Link, "links agree");
    const auto *Node = reinterpret_cast<const HEAP_BUFFER_NODE *>(Link);
    Expect(std::memcmp(&Node->Header, &Want[Index].Header, sizeof(HEAP_BUFFER_HEADER)) == 0, "node header");
    Expect(std::memcmp(reinterpret_cast<const uint8_t *>(Node) + HEAP_BUFFER_NODE_DATA_OFFSET, Want[Index].Data,
                       Want[Index].Header.Size) == 0,
           "node data");
  }
  Expect(Index == Want.size(), "every buffer has its node");

  // Lookups: the first node with the handle, or nothing.
  std::vector<uint32_t> Handles = {ExtraHandle};
  for (const Expected &E : Want) Handles.push_back(E.Header.Handle);
  for (uint32_t Handle : Handles) {
    HEAP_BUFFER_QUERY Query = {Handle, 0xFFFFFFFFu, &Query};
    const UINT32 Result = HeapListLocateBuffer(&Query, nullptr);
    size_t First = 0;
    while (First < Want.size() && Want[First].Header.Handle != Handle) First++;
    if (First == Want.size()) {
      Expect(Result == HEAP_LIST_NOT_FOUND && Query.Size == 0 && Query.Data == nullptr, "lookup of a missing handle");
    } else {
      Expect(Result == HEAP_LIST_FOUND && Query.Size == Want[First].Header.Size, "lookup finds the first node");
      Expect(std::memcmp(Query.Data, Want[First].Data, Query.Size) == 0, "lookup hands out the node's data");
    }
  }

  ResetLibrary();
  std::free(List);
  return 0;
}
