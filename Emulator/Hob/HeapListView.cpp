// Reading a module's early-heap list from the outside.
#include "Hob/HeapListView.h"

#include <cstring>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "HeapList.h"

namespace emu {

namespace {

// The live pool block that starts at Address and can hold a node, from either pool.
const Pool::Block *NodeBlock(Firmware &F, uint64_t Address) {
  // The boot pool is searched first, then SMRAM. A block counts only if it starts exactly at the
  // link, so an interior pointer is rejected; it must also be unfreed and large enough for a node.
  for (Pool *P : {&F.BootPool(), &F.SmramPool()}) {
    const Pool::Block *B = P->Find(reinterpret_cast<const void *>(Address));
    if (B != nullptr && B->Address == Address && !B->Freed && B->Size >= sizeof(HEAP_BUFFER_NODE)) {
      return B;
    }
  }
  return nullptr;
}

}  // namespace

const char *HeapListRoleName(HeapListRole Role) {
  switch (Role) {
    case HeapListRole::None: return "not initialised";
    case HeapListRole::Publisher: return "publisher";
    case HeapListRole::Unpublished: return "own list, not published";
    case HeapListRole::Attached: return "attached";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

HeapListRecord ReadHeapList(Firmware &F, const HostImage &Image) {
  HeapListRecord Record;
  auto *HeadSlot = static_cast<HEAP_LIST_LINK **>(Image.Symbol("mHeapListHead"));
  auto *Own = static_cast<HEAP_LIST_PROTOCOL *>(Image.Symbol("mHeapListProtocol"));
  auto *Handle = static_cast<EFI_HANDLE *>(Image.Symbol("mHeapListHandle"));
  // Without all three library globals, Damage is set and the role stays None.
  if (HeadSlot == nullptr || Own == nullptr || Handle == nullptr) {
    Record.Damage = "image " + Image.Name + " carries no early-heap list";
    return Record;
  }
  HEAP_LIST_LINK *Head = *HeadSlot;
  // A null head means the constructor has not run: Role None, no buffers, no Damage.
  if (Head == nullptr) {
    return Record;
  }
  Record.Head = reinterpret_cast<uint64_t>(Head);
  // A head inside the module's own protocol instance means it built its own list; whether the
  // handle was set decides publisher or unpublished. Any other head belongs to another module's
  // list.
  if (Head == &Own->Head) {
    Record.Role = *Handle != nullptr ? HeapListRole::Publisher : HeapListRole::Unpublished;
  } else {
    Record.Role = HeapListRole::Attached;
  }
  const HostImage *HeadImage = F.Images().Find(Head);
  if (HeadImage == nullptr) {
    Record.Damage = "the list head lies in no loaded image";
    return Record;
  }
  Record.HeadOwner = HeadImage->Name;

  // A list cannot hold more distinct nodes than there are live blocks in both pools, so reaching
  // this count means the links cycle without passing the head.
  const size_t Limit = F.BootPool().Live().size() + F.SmramPool().Live().size();
  for (HEAP_LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    const Pool::Block *Block = NodeBlock(F, reinterpret_cast<uint64_t>(Link));
    if (Block == nullptr) {
      Record.Damage = "a link leads to " + Hex(reinterpret_cast<uint64_t>(Link)) + ", which is no node";
      break;
    }
    if (Record.Buffers.size() == Limit) {
      Record.Damage = "the list does not return to its head";
      break;
    }
    const auto *Node = reinterpret_cast<const HEAP_BUFFER_NODE *>(Link);
    // Data is the node's address plus the fixed data offset, the same address a lookup would hand
    // out.
    Record.Buffers.push_back({Node->Header.Handle, Node->Header.Size, Node->Header.MemoryClass, Block->Address,
                              Block->Address + HEAP_BUFFER_NODE_DATA_OFFSET, MemoryTypeName(Block->Type),
                              Block->Owner});
  }
  return Record;
}

}  // namespace emu
