/*
 * Tests the boot-services pool through the boot services table and the pool objects. Blocks come
 * back below 4 GiB, aligned and filled with the fresh pattern, and a free repaints them with the
 * freed pattern. A freed address is not handed out again. Refused frees leave live blocks
 * untouched and trace the cause. A write past a block's end is caught by the guard check and
 * reported at free. Only some memory types are accepted, and the SMRAM pool is a separate range
 * that the boot-services FreePool refuses.
 */
#include <cstring>

#include "FirmwareFixture.h"

namespace emu::test {
namespace {

// Reads pool bytes the sanitizer build has marked as off limits (freed blocks, guards).
__attribute__((no_sanitize("address"))) bool AllBytes(const VOID *Buffer, size_t Size, uint8_t Value) {
  // Reads go through a volatile pointer so each byte is actually loaded from memory.
  const volatile uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  for (size_t Index = 0; Index < Size; Index++) {
    if (Bytes[Index] != Value) {
      return false;
    }
  }
  return true;
}

// Writes one byte outside a block's usable range without the sanitizer stopping the test first.
__attribute__((no_sanitize("address"))) void Scribble(VOID *Address, uint8_t Value) {
  *static_cast<volatile uint8_t *>(Address) = Value;
}

using PoolTest = FirmwareTest;

TEST_F(PoolTest, BlocksAreLowAlignedPatternedAndNeverReused) {
  VOID *First = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 1351, &First), EFI_SUCCESS);
  const uint64_t Address = reinterpret_cast<uint64_t>(First);
  // The whole block, last byte included, must end below 4 GiB: for 1351 bytes at address A, A +
  // 1351 < 2^32.
  EXPECT_LT(Address + 1351, 1ull << 32);
  EXPECT_EQ(Address % Pool::Alignment, 0u);
  EXPECT_TRUE(AllBytes(First, 1351, Pool::FreshFill)) << "pool memory is not zeroed";

  ASSERT_EQ(Bs->FreePool(First), EFI_SUCCESS);
  EXPECT_TRUE(AllBytes(First, 1351, Pool::FreedFill)) << "freed memory shows it was freed";
  VOID *Second = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 1351, &Second), EFI_SUCCESS);
  // The request has the same size as the freed block, yet a different address is expected, because
  // freed memory stays patterned and is not recycled.
  EXPECT_NE(Second, First);
  EXPECT_EQ(M.MemRead(reinterpret_cast<uint64_t>(Second), 1), Pool::FreshFill) << "the machine reaches pool bytes";

  VOID *Empty = nullptr;
  // A zero-byte request still succeeds with a non-null pointer that FreePool accepts.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &Empty), EFI_SUCCESS);
  EXPECT_NE(Empty, nullptr);
  EXPECT_EQ(Bs->FreePool(Empty), EFI_SUCCESS);
}

TEST_F(PoolTest, RefusedFreesReturnInvalidParameterAndNameTheFault) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 64, &Block), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  VOID *Live = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiRuntimeServicesData, 64, &Live), EFI_SUCCESS);
  int Local = 0;
  struct Case {
    const char *What;
    VOID *Pointer;
    const char *Error;
  };
  // Live stays allocated, so after every refused free the live list holds that one block.
  const Case Cases[] = {
      {"double free", Block, "double free of"},
      {"pointer into the middle of a block", static_cast<uint8_t *>(Live) + 8, "inside the block"},
      {"pointer the pool never handed out", &Local, "outside the pool"},
      {"null pointer", nullptr, "free of unknown pointer 0x0"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Bs->FreePool(C.Pointer), EFI_INVALID_PARAMETER) << C.What;
    EXPECT_TRUE(HasError(C.Error)) << C.What;
  }
  EXPECT_EQ(F.BootPool().Live().size(), 1u) << "refused frees change nothing";
}

TEST_F(PoolTest, AnOverrunIsReportedWhenTheBlockIsFreed) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 10, &Block), EFI_SUCCESS);
  // Offset 10 is the first byte past a 10-byte block, where the guard lies. CheckGuards counts one
  // damaged block, and the free still succeeds but traces the overrun.
  Scribble(static_cast<uint8_t *>(Block) + 10, 0);
  EXPECT_EQ(F.BootPool().CheckGuards(), 1u);
  EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  EXPECT_TRUE(HasError("overrun past the end of the 10-byte block"));
}

TEST_F(PoolTest, PoolTypesOutsideThePoolableSetAreRefused) {
  struct Case {
    UINT32 Type;
    EFI_STATUS Expected;
  };
  // 0x6FFFFFFF is refused while 0x70000000 and 0x80000001 are accepted, along with the listed
  // standard data types.
  const Case Cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},       {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},          {0x70000000, EFI_SUCCESS},
      {0x80000001, EFI_SUCCESS},                {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER}, {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    VOID *Block = nullptr;
    EXPECT_EQ(Bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(C.Type), 8, &Block), C.Expected) << MemoryTypeName(C.Type);
  }
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PoolTest, ExhaustionIsOutOfResourcesAndTheSmramPoolIsSeparate) {
  VOID *Block = nullptr;
  // One byte more than the pool's whole size can never fit, so the result is out-of-resources
  // rather than an exception.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, F.BootPool().Size() + 1, &Block), EFI_OUT_OF_RESOURCES);
  void *Smram = F.SmramPool().Allocate(32, EfiRuntimeServicesData, "PlatformSmm");
  ASSERT_NE(Smram, nullptr);
  EXPECT_TRUE(F.SmramPool().Contains(Smram));
  EXPECT_FALSE(F.BootPool().Contains(Smram));
  // The SMRAM block lies outside the boot pool, so the boot-services FreePool refuses it; only the
  // SMRAM pool's own Free releases it.
  EXPECT_EQ(Bs->FreePool(Smram), EFI_INVALID_PARAMETER) << "boot-services FreePool of SMRAM";
  EXPECT_TRUE(HasError("outside the pool"));
  EXPECT_EQ(F.SmramPool().Free(Smram, "PlatformSmm"), EFI_SUCCESS);
}

}  // namespace
}  // namespace emu::test
