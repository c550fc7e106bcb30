// The early-heap list as a module sees it, read from the outside: the nodes its list head leads
// to, with the pool block behind each, for boardsim and the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class Firmware;
struct HostImage;

struct HeapBufferRecord {
  uint32_t Handle = 0;
  uint32_t Size = 0;
  uint8_t MemoryClass = 0;
  uint64_t Node = 0;  // the node's address
  uint64_t Data = 0;  // its data: what a lookup hands out
  std::string Pool;   // memory type of the pool block ("EfiRuntimeServicesData")
  std::string Owner;  // image that allocated it
};

// How a module that ran the hand-off constructor stands.
enum class HeapListRole : uint8_t {
  None,          // the constructor has not run
  Publisher,     // imported the HOBs and installed HEAP_LIST_PROTOCOL
  Unpublished,   // imported the HOBs but could not install: it uses its own list alone
  Attached,      // uses the list another module published
};

struct HeapListRecord {
  HeapListRole Role = HeapListRole::None;
  uint64_t Head = 0;       // the list head the module uses
  std::string HeadOwner;   // image whose static data holds that head
  std::vector<HeapBufferRecord> Buffers;
  std::string Damage;      // why the walk stopped early, when it did
};

// The list Image uses, read through its library globals (mHeapListHead, mHeapListProtocol,
// mHeapListHandle). Links are followed only into live pool blocks of a node's size, so a damaged
// or stale list ends the walk with Damage set instead of a wild read.
HeapListRecord ReadHeapList(Firmware &F, const HostImage &Image);

const char *HeapListRoleName(HeapListRole Role);

}  // namespace emu
