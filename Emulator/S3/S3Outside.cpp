/*
 * Plays the firmware outside the modules for the S3 hand-off. BeforeModules and AfterModules
 * install the SMM communication and ready-to-lock protocols as the scenario's timing asks.
 * PlaceTable builds the S3 save table in boot-services pool and writes its address into the block
 * a PCD publishes. The table's address is kept so that TableBytes and TableFreed can inspect it
 * later through the pool's record of the block.
 */
#include "S3/S3Outside.h"

#include <cstring>
#include <stdexcept>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "S3Save.h"

namespace emu {

S3Outside::S3Outside(Firmware &F, const Scenario &S)
    : mFirmware(F), mReadyToLock(S.Sequence.ReadyToLock), mSmmCommunication(S.Services.SmmCommunication),
      mSpec(S.S3Table), mCommunication(F) {}

void S3Outside::BeforeModules() {
  if (mSmmCommunication) {
    mCommunication.Install();
  }
  if (mReadyToLock == Timing::Before) {
    InstallReadyToLock();
  }
}

void S3Outside::AfterModules() {
  PlaceTable();
  // With Timing::Never, neither step installs ready-to-lock.
  if (mReadyToLock == Timing::After) {
    InstallReadyToLock();
  }
}

void S3Outside::InstallReadyToLock() {
  mFirmware.Run([&] {
    // The protocol carries no interface; its installation is the announcement.
    EFI_HANDLE Handle = nullptr;
    // A null handle asks boot services to create a new handle for the protocol.
    mFirmware.BootServices()->InstallProtocolInterface(&Handle, &gEfiDxeSmmReadyToLockProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, nullptr);
  });
}

uint64_t S3Outside::PlaceTable() {
  // With no table in the scenario, nothing is allocated or traced.
  if (!mSpec.Present) {
    return 0;
  }
  const uint64_t BlockAddress = mFirmware.Pcds().Peek(PCD_QOR_S3_PRIVATE_DATA);
  auto *Block = reinterpret_cast<uint8_t *>(BlockAddress);
  // The block must lie wholly inside the firmware's arena before its Table field is written.
  if (BlockAddress == 0 || !mFirmware.Arena().Contains(Block, sizeof(QOR_S3_LIB_PRIVATE_DATA))) {
    mFirmware.GetTrace().Add({.Kind = EventKind::Fact, .Address = BlockAddress, .Who = "firmware", .What = "s3-table",
                              .Text = "no S3 block published at " + Hex(BlockAddress) + "; the save table is not linked"});
    return 0;
  }
  const S3TableSpec &Spec = mSpec;
  // The first test also keeps Size - 4 and Size - 2 from wrapping. For example, a 64-byte table
  // takes a 4-byte marker at offsets up to 60 and the terminator at offsets up to 62.
  if (Spec.Size < sizeof(QOR_S3_TABLE_HEADER) || Spec.BoundaryOffset > Spec.Size - 4 || Spec.TerminatorOffset > Spec.Size - 2) {
    throw std::invalid_argument("s3Table: the header, the marker at " + std::to_string(Spec.BoundaryOffset) +
                                " and the terminator at " + std::to_string(Spec.TerminatorOffset) + " must lie inside the " +
                                std::to_string(Spec.Size) + "-byte table");
  }
  auto *Table = static_cast<uint8_t *>(mFirmware.BootPool().Allocate(Spec.Size, EfiBootServicesData, "s3-table-filler"));
  if (Table == nullptr) {
    throw std::runtime_error("boot-services pool exhausted placing the " + std::to_string(Spec.Size) + "-byte S3 save table");
  }
  // The filler's own bytes everywhere, then the header fields and the end marker.
  std::memset(Table, 0, Spec.Size);
  QOR_S3_TABLE_HEADER Header{};
  std::memcpy(&Header.Signature, Spec.Signature.data(), sizeof(Header.Signature));
  for (size_t Offset = 4; Offset < 32; Offset++) {
    // Offset 4 gets 0xA4 and offset 31 gets 0xBF. The terminator offset is only recorded in the
    // header; its bytes stay zero from the memset.
    Header.FillerOwned[Offset - 4] = FillerByte(Offset);
  }
  Header.BoundaryOffset = Spec.BoundaryOffset;
  Header.TerminatorOffset = Spec.TerminatorOffset;
  std::memcpy(Table, &Header, sizeof(Header));
  std::memcpy(Table + Spec.BoundaryOffset, &Spec.BoundaryMarker, sizeof(Spec.BoundaryMarker));

  // Set before linking so that TableBytes and TableFreed see the placed table; memcpy writes the
  // block's field byte by byte, with no alignment demanded of it.
  mTable = reinterpret_cast<uint64_t>(Table);
  std::memcpy(Block + OFFSET_OF(QOR_S3_LIB_PRIVATE_DATA, Table), &mTable, sizeof(mTable));
  mFirmware.GetTrace().Add({.Kind = EventKind::Fact, .Address = mTable, .Value = BlockAddress, .Who = "firmware",
                            .What = "s3-table",
                            .Text = "S3 save table of " + std::to_string(Spec.Size) + " bytes at " + Hex(mTable) +
                                    " linked into block " + Hex(BlockAddress)});
  return mTable;
}

std::vector<uint8_t> S3Outside::TableBytes() const {
  // A table that was never placed, or has been freed, reads as empty.
  if (mTable == 0 || TableFreed()) {
    return {};
  }
  const auto *Table = reinterpret_cast<const uint8_t *>(mTable);
  return {Table, Table + mSpec.Size};
}

bool S3Outside::TableFreed() const {
  const Pool::Block *B = mFirmware.BootPool().Find(reinterpret_cast<const void *>(mTable));
  // The pool still finds freed blocks, so a found block with Freed set marks the table as freed;
  // an address the pool does not know counts as not freed.
  return B != nullptr && B->Freed;
}

}  // namespace emu
