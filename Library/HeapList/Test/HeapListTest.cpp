// The early-heap hand-off run as the 64-bit drivers run it: the library lives in module images
// loaded by the emulated firmware, which serves the HOB list, the pools and the protocol
// database. Two images are two modules, each with its own copy of the library's globals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Devices/PostCodeHaltWatch.h"
#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Hob/HeapListView.h"
#include "Hob/HobListPublish.h"
#include "TestHobs.h"
#include "HeapList.h"

namespace emu::test {
namespace {

constexpr const char *DxeImage = HEAP_LIST_IMAGE;
constexpr const char *SmmImage = HEAP_LIST_SMM_TEST_IMAGE;

using LocateFn = UINT32(EFIAPI *)(HEAP_BUFFER_QUERY *Query);

// Byte Index is Seed + 7 * Index, truncated to 8 bits. For example, Pattern(3, 250) gives 250, 1,
// 8. Different seeds give different contents, so a copy taken from the wrong HOB fails the byte
// comparison.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Out(Size);
  for (size_t Index = 0; Index < Size; Index++) Out[Index] = uint8_t(Seed + Index * 7);
  return Out;
}

// The status and the two out fields of one HeapListImageLocate call, copied out of the query.
struct Lookup {
  UINT32 Status;
  UINT32 Size;
  uint8_t *Data;
};

// One boot of the board: the machine with its post-code ports, and the firmware.
struct Boot {
  // Declaration order matters: PostCodes and F take M by reference, so M must be built before them
  // and destroyed after them.
  Machine M;
  PostCodePorts PostCodes{M};
  Firmware F{M};
};

class HeapListTest : public ::testing::Test {
 protected:
  std::unique_ptr<Boot> B = std::make_unique<Boot>();

  Firmware &Fw() { return B->F; }
  void Publish(const TestHobs &Hobs) { PublishHobListBytes(Fw(), Hobs.Layout()); }
  void Reboot() {
    // The old boot is destroyed before the new one is built. Its HOB list, pools, protocol
    // database and loaded images therefore cannot reach the next table row.
    B.reset();
    B = std::make_unique<Boot>();
  }

  // Loads an image and runs its entry: the hand-off constructor, then (for a failing exit
  // status) the destructor.
  HostImage &Start(const char *Path = DxeImage, EFI_STATUS Exit = EFI_SUCCESS) {
    // Each Load gives a separate module, with its own copy of the library globals.
    HostImage &Image = Fw().Images().Load(Path);
    *static_cast<EFI_STATUS *>(Image.Symbol("mHeapListImageExitStatus")) = Exit;
    // The entry returns mHeapListImageExitStatus. A failing Exit therefore makes the entry run
    // HeapListDestructor, and the same value comes back as the result.
    EXPECT_EQ(Fw().CallEntry(Image, "HeapListImageEntry"), Exit);
    return Image;
  }

  static Lookup Find(const HostImage &Image, uint32_t Handle) {
    // Outputs start as garbage: a miss must clear them.
    HEAP_BUFFER_QUERY Query{Handle, 0x77, reinterpret_cast<VOID *>(0x1)};
    // Calls the image's export directly through an EFIAPI pointer, so the host call uses the same
    // convention the export was built with.
    const UINT32 Status = reinterpret_cast<LocateFn>(Image.Symbol("HeapListImageLocate"))(&Query);
    return {Status, Query.Size, static_cast<uint8_t *>(Query.Data)};
  }

  // Nodes are linked at the tail, so the handles come back in HOB order, with duplicates kept.
  std::vector<uint32_t> ImportedHandles(const HostImage &Image) {
    std::vector<uint32_t> Handles;
    for (const HeapBufferRecord &R : ReadHeapList(Fw(), Image).Buffers) Handles.push_back(R.Handle);
    return Handles;
  }

  // One block per imported node is expected. A HOB that is skipped must leave no block behind.
  size_t BlocksOwnedBy(const HostImage &Image) {
    size_t Count = 0;
    for (const Pool::Block &Block : Fw().BootPool().Live()) Count += Block.Owner == Image.Name;
    return Count;
  }

  // The values written to port 80, in order.
  std::vector<uint32_t> PostCodesShown() {
    std::vector<uint32_t> Codes;
    for (const PostCodeWrite &W : B->PostCodes.Port80.Writes()) Codes.push_back(W.Value);
    return Codes;
  }

  // Counts interfaces under gHeapListProtocolGuid on any handle. Exactly 1 means one list is
  // published.
  size_t ProtocolsInstalled() {
    size_t Count = 0;
    for (const auto &I : Fw().Protocols().Interfaces()) Count += SameGuid(I.Protocol, gHeapListProtocolGuid);
    return Count;
  }
};

TEST_F(HeapListTest, BuffersHandedOnAreCopiedInHobOrderAndTheFirstOfAHandleIsFound) {
  const std::vector<uint8_t> First = Pattern(64, 3), Second = Pattern(64, 90), Last = Pattern(5, 200);
  // HOBs that must be skipped sit among HOBs that must be copied: hand-off 0 or 2, a signature one
  // below HEAP_BUFFER_SIGNATURE, a Size field beyond the HOB, and a GUID HOB too short for a
  // header. Handle 0x5000 comes after all of them, so its import shows that none of them ends the
  // walk.
  Publish(TestHobs()
              .Memory()
              .OtherGuid()
              .Heap(0x1234, First)
              .Heap(0x3000, {})
              .Heap(0x1234, Second)
              .Heap(0x4000, {1}).HandOff(0)
              .Heap(0x4001, {1}).HandOff(2)
              .Heap(0x4002, {1}).Signature(0x50414547)
              // Header Size 100 in a HOB that holds 8 data bytes: nothing may be read past the HOB.
              .Heap(0x4003, Pattern(8, 1)).SizeField(100)
              .TruncatedHeapGuid()
              .Heap(0x5000, Last));
  HostImage &Image = Start();

  // Both 0x1234 buffers get their own node, in HOB order. The empty 0x3000 buffer still gets a
  // node.
  EXPECT_EQ(ImportedHandles(Image), (std::vector<uint32_t>{0x1234, 0x3000, 0x1234, 0x5000}));
  EXPECT_EQ(BlocksOwnedBy(Image), 4u) << "skipped HOBs allocate nothing";

  struct Row {
    uint32_t Handle;
    UINT32 Status;
    std::vector<uint8_t> Data;
  };
  // The lookup returns the first match in list order, so 0x1234 yields First and never Second.
  const Row Rows[] = {
      {0x1234, HEAP_LIST_FOUND, First},  // the first of the two
      {0x3000, HEAP_LIST_FOUND, {}},
      {0x5000, HEAP_LIST_FOUND, Last},
      {0x4000, HEAP_LIST_NOT_FOUND, {}},
      {0x4001, HEAP_LIST_NOT_FOUND, {}},
      {0x4002, HEAP_LIST_NOT_FOUND, {}},
      {0x4003, HEAP_LIST_NOT_FOUND, {}},
      {0x9999, HEAP_LIST_NOT_FOUND, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(Hex(R.Handle));
    const Lookup L = Find(Image, R.Handle);
    EXPECT_EQ(L.Status, R.Status);
    // On a miss, R.Data is empty, so Size must drop to 0 from the 0x77 that Find put in. Data must
    // drop to null from 0x1.
    EXPECT_EQ(L.Size, R.Data.size());
    if (R.Status != HEAP_LIST_FOUND) {
      EXPECT_EQ(L.Data, nullptr);
      continue;
    }
    // Data is the node's data, 32 bytes into a pool block of this image, holding the copy.
    const Pool::Block *Block = Fw().BootPool().Find(L.Data - HEAP_BUFFER_NODE_DATA_OFFSET);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->Address + HEAP_BUFFER_NODE_DATA_OFFSET, reinterpret_cast<uint64_t>(L.Data));
    EXPECT_EQ(Block->Size, HEAP_BUFFER_NODE_DATA_OFFSET + R.Data.size());
    EXPECT_EQ(Block->Owner, Image.Name);
    EXPECT_EQ(std::vector<uint8_t>(L.Data, L.Data + L.Size), R.Data);
  }
}

TEST_F(HeapListTest, NodeMemoryFollowsTheClassInTheDxeBuildAndIsSmmPoolInTheSmmBuild) {
  struct Row {
    const char *Image;
    uint8_t MemoryClass;
    uint32_t PoolType;
    UINT32 SmmAllocations;
  };
  const Row Rows[] = {
      {DxeImage, 8, EfiRuntimeServicesData, 0},
      {DxeImage, 0, EfiBootServicesData, 0},
      {DxeImage, 6, EfiBootServicesData, 0},
      {SmmImage, 8, EfiRuntimeServicesData, 1},
      {SmmImage, 0, EfiRuntimeServicesData, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Image) + " class " + std::to_string(R.MemoryClass));
    // A fresh boot makes each row's image the first module, so it imports the buffer itself
    // instead of attaching to the previous row's list.
    Reboot();
    Publish(TestHobs().Heap(0xA014, Pattern(24, 5), R.MemoryClass));
    HostImage &Image = Start(R.Image);
    const Lookup L = Find(Image, 0xA014);
    ASSERT_EQ(L.Status, HEAP_LIST_FOUND);
    EXPECT_EQ(Fw().BootPool().Find(L.Data)->Type, R.PoolType);
    if (R.Image == SmmImage) {
      EXPECT_EQ(*static_cast<UINT32 *>(Image.Symbol("mSmmAllocateBufferCalls")), R.SmmAllocations);
    }
  }
}

TEST_F(HeapListTest, WithoutUsableHeapHobsAnEmptyListIsPublishedAndTheWalkAlwaysEnds) {
  struct Row {
    const char *What;
    bool Published;  // the HOB list is in the configuration table
    TestHobs Hobs;
    std::vector<uint32_t> Imported;
  };
  // With no HOB list in the configuration table, even a heap HOB is never seen. A HOB with
  // HobLength 0, or 7 (smaller than a HOB header), stops the walk before any heap HOB that follows
  // it. In the last row, the length-7 HOB is handle 3's, so neither 3 nor 2 is imported.
  const Row Rows[] = {
      {"no HOB list", false, TestHobs().Heap(1, {1}), {}},
      {"no heap HOBs", true, TestHobs().OtherGuid().Memory(), {}},
      {"HobLength 0 ends the walk", true, TestHobs().Heap(1, {1}).ZeroLength().Heap(2, {2}), {1}},
      {"HobLength below the header ends the walk", true,
       TestHobs().Heap(1, {1}).Heap(3, {3}).HobLength(7).Heap(2, {2}), {1}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    Reboot();
    if (R.Published) {
      Publish(R.Hobs);
    }
    HostImage &Image = Start();
    EXPECT_EQ(ImportedHandles(Image), R.Imported);
    // Even an empty list is published, so a later module attaches to it instead of looking again.
    EXPECT_EQ(ReadHeapList(Fw(), Image).Role, HeapListRole::Publisher);
    EXPECT_EQ(ProtocolsInstalled(), 1u);
    // Handles 1 to 3 cover every row. Each imported handle must be found, and each other handle
    // must miss with both outputs cleared.
    for (uint32_t Handle : {1u, 2u, 3u}) {
      const bool Imported = std::find(R.Imported.begin(), R.Imported.end(), Handle) != R.Imported.end();
      const Lookup L = Find(Image, Handle);
      EXPECT_EQ(L.Status, Imported ? HEAP_LIST_FOUND : HEAP_LIST_NOT_FOUND) << Handle;
      if (!Imported) {
        EXPECT_EQ(L.Size, 0u);
        EXPECT_EQ(L.Data, nullptr);
      }
    }
  }
}

TEST_F(HeapListTest, ALaterModuleAttachesAllocatesNothingAndFindsThePublishersCopies) {
  Publish(TestHobs().Heap(0xA014, Pattern(32, 1), 8).Heap(0x20, Pattern(3, 9)));
  HostImage &Later = Fw().Images().Load(DxeImage);
  // Loaded but not entered: mHeapListHead is still NULL, so the lookup finds nothing even though
  // the HOBs are published.
  EXPECT_EQ(Find(Later, 0xA014).Status, HEAP_LIST_NOT_FOUND) << "before its constructor a module has no list";

  HostImage &Publisher = Start();
  // AllocatePool calls are counted across the whole firmware. An equal count after the entry means
  // that attaching allocated nothing, in any module.
  const uint64_t AllocationsBefore = Fw().Services().Count("AllocatePool");
  ASSERT_EQ(Fw().CallEntry(Later, "HeapListImageEntry"), EFI_SUCCESS);

  EXPECT_EQ(Fw().Services().Count("AllocatePool"), AllocationsBefore);
  EXPECT_EQ(BlocksOwnedBy(Later), 0u);
  EXPECT_EQ(ProtocolsInstalled(), 1u);
  const HeapListRecord View = ReadHeapList(Fw(), Later);
  EXPECT_EQ(View.Role, HeapListRole::Attached);
  // The head the later module walks is mHeapListProtocol.Head inside the publisher's image.
  EXPECT_EQ(View.HeadOwner, Publisher.Name);
  for (uint32_t Handle : {0xA014u, 0x20u}) {
    // Both modules walk the same nodes, so the Data pointers must be equal, not just the bytes.
    const Lookup Mine = Find(Later, Handle), Theirs = Find(Publisher, Handle);
    EXPECT_EQ(Mine.Status, HEAP_LIST_FOUND);
    EXPECT_EQ(Mine.Data, Theirs.Data) << "the same copy, not another one";
    EXPECT_EQ(Mine.Size, Theirs.Size);
  }
}

TEST_F(HeapListTest, AFailedInstallationPostsItsCodeAndThePublisherKeepsItsOwnList) {
  struct Row {
    uint16_t HaltBypass;
    bool Halts;
  };
  // With bypass answer 1, HaltWithPostCode shows the code and returns, so the entry goes on with
  // its own list. With 0, the machine stops, and the emulator raises MachineStopped carrying the
  // code.
  for (const Row R : {Row{1, false}, Row{0, true}}) {
    SCOPED_TRACE(R.HaltBypass);
    Reboot();
    B->M.Cpu().HaltBypassAnswer = R.HaltBypass;
    Publish(TestHobs().Heap(0xA014, Pattern(16, 4)));
    // Makes the first InstallProtocolInterface call fail; the second module's install still
    // succeeds.
    Fw().Services().AddFault({"InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES});
    HostImage &First = Fw().Images().Load(DxeImage);
    if (R.Halts) {
      try {
        Fw().CallEntry(First, "HeapListImageEntry");
        ADD_FAILURE() << "the installation failure did not halt";
      } catch (const MachineStopped &Stop) {
        EXPECT_EQ(Stop.Code, POST_CODE_HEAP_LIST_INSTALL);
      }
      continue;
    }
    ASSERT_EQ(Fw().CallEntry(First, "HeapListImageEntry"), EFI_SUCCESS);
    EXPECT_EQ(PostCodesShown(), (std::vector<uint32_t>{POST_CODE_HEAP_LIST_INSTALL}));
    // mHeapListHandle stays NULL, but mHeapListHead still points at this module's filled head, so
    // its own lookup keeps working.
    EXPECT_EQ(ReadHeapList(Fw(), First).Role, HeapListRole::Unpublished);
    const Lookup Own = Find(First, 0xA014);
    EXPECT_EQ(Own.Status, HEAP_LIST_FOUND);

    // Nothing was published, so the next module imports a copy of its own and publishes it.
    HostImage &Second = Start();
    // Nothing sits under the GUID, so the second module imports again. The result is one block of
    // its own at a different address, holding the same 16 bytes.
    EXPECT_EQ(ReadHeapList(Fw(), Second).Role, HeapListRole::Publisher);
    EXPECT_EQ(BlocksOwnedBy(Second), 1u);
    const Lookup Copy = Find(Second, 0xA014);
    EXPECT_EQ(Copy.Status, HEAP_LIST_FOUND);
    EXPECT_NE(Copy.Data, Own.Data);
    EXPECT_EQ(std::memcmp(Copy.Data, Own.Data, 16), 0);
  }
}

TEST_F(HeapListTest, AFailedNodeAllocationPostsTheClassCodeAndSkipsOnlyThatBuffer) {
  struct Row {
    const char *Image;
    uint8_t MemoryClass;
    uint32_t PostCode;
  };
  // The post code follows the memory class in both builds: class 8 gives
  // POST_CODE_HEAP_NODE_RUNTIME, and any other class (0 or 4) gives POST_CODE_HEAP_NODE_BOOT.
  const Row Rows[] = {
      {DxeImage, 8, POST_CODE_HEAP_NODE_RUNTIME},
      {DxeImage, 0, POST_CODE_HEAP_NODE_BOOT},
      {DxeImage, 4, POST_CODE_HEAP_NODE_BOOT},
      {SmmImage, 8, POST_CODE_HEAP_NODE_RUNTIME},
      {SmmImage, 0, POST_CODE_HEAP_NODE_BOOT},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Image) + " class " + std::to_string(R.MemoryClass));
    Reboot();
    // The bypass lets the import go on after the failed node, so the second buffer shows what
    // happens to the buffers after it.
    B->M.Cpu().HaltBypassAnswer = 1;
    const std::vector<uint8_t> Kept = Pattern(12, 40);
    Publish(TestHobs().Heap(1, Pattern(20, 1), R.MemoryClass).Heap(2, Kept, R.MemoryClass));
    Fw().Services().AddFault({"AllocatePool", 1, EFI_OUT_OF_RESOURCES});
    HostImage &Image = Start(R.Image);

    EXPECT_EQ(PostCodesShown(), (std::vector<uint32_t>{R.PostCode}));
    EXPECT_EQ(ImportedHandles(Image), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Find(Image, 1).Status, HEAP_LIST_NOT_FOUND);
    const Lookup L = Find(Image, 2);
    ASSERT_EQ(L.Status, HEAP_LIST_FOUND);
    EXPECT_EQ(std::vector<uint8_t>(L.Data, L.Data + L.Size), Kept);
  }
}

TEST_F(HeapListTest, AModuleWhoseEntryFailsWithdrawsTheListItPublishedButNotOneItAttachedTo) {
  Publish(TestHobs().Heap(0xA014, Pattern(8, 8)));
  // The failing exit runs the destructor. This module installed the interface, so the destructor
  // uninstalls it and the count drops to 0.
  HostImage &Failed = Start(DxeImage, EFI_NOT_FOUND);
  EXPECT_EQ(ProtocolsInstalled(), 0u);
  Fw().Images().Unload(Failed);

  // The next module finds no list in an unloaded image: it imports and publishes its own.
  HostImage &Publisher = Start();
  EXPECT_EQ(ReadHeapList(Fw(), Publisher).Role, HeapListRole::Publisher);
  EXPECT_EQ(Find(Publisher, 0xA014).Status, HEAP_LIST_FOUND);

  // A failing module that only attached leaves the publisher's list installed.
  HostImage &Attached = Start(DxeImage, EFI_NOT_FOUND);
  // The attaching module's mHeapListHandle is NULL, so its destructor leaves the publisher's
  // interface in place.
  EXPECT_EQ(ReadHeapList(Fw(), Attached).Role, HeapListRole::Attached);
  Fw().Images().Unload(Attached);
  EXPECT_EQ(ProtocolsInstalled(), 1u);
  HostImage &Later = Start();
  EXPECT_EQ(ReadHeapList(Fw(), Later).HeadOwner, Publisher.Name);

  // No error event may appear anywhere in the boot, including across the unloads above.
  for (const TraceEvent &E : B->M.GetTrace().Events()) {
    EXPECT_NE(E.Kind, EventKind::Error) << E.Text;
  }
}

TEST_F(HeapListTest, AnInstalledNullInterfaceIsNoListToAttachTo) {
  Publish(TestHobs().Heap(5, {5}));
  EFI_HANDLE Handle = nullptr;
  // LocateProtocol then succeeds but returns a NULL interface. HeapListInit treats that as no
  // list, so the image imports and publishes its own and finds handle 5.
  ASSERT_EQ(Fw().BootServices()->InstallProtocolInterface(&Handle, &gHeapListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          nullptr),
            EFI_SUCCESS);
  HostImage &Image = Start();
  EXPECT_EQ(Find(Image, 5).Status, HEAP_LIST_FOUND);
}

}  // namespace
}  // namespace emu::test
