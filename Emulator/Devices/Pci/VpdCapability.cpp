/*
 * Emulates the VPD capability's registers one byte at a time. Write latches address and data
 * bytes, and once the byte holding the flag is written it either stores the data dword into the
 * image or arms a pending read with the scripted count of not-ready polls. Read calls PollFlag
 * whenever the access covers that flag byte. PollFlag fills the data register from the image and
 * sets the flag once the count is spent, and RegisterByte builds each byte from the header, the
 * flagged address and the data dword.
 */
#include "Devices/Pci/VpdCapability.h"

namespace emu {

VpdCapability::VpdCapability(uint8_t Offset, std::vector<uint8_t> Image, VpdCompletion Completion,
                             std::optional<uint8_t> Next)
    : PciCapability(CapabilityId, Offset, RegisterSize, Next), mImage(std::move(Image)), mCompletion(Completion) {}

uint32_t VpdCapability::ImageDword(uint16_t Address) const {
  uint32_t Value = 0;
  for (unsigned I = 0; I < 4; I++) {
    const size_t At = size_t(Address) + I;
    // With a 10-byte image, address 8 takes two image bytes and 0xFF in bits 31:16.
    Value |= uint32_t(At < mImage.size() ? mImage[At] : 0xFF) << (8 * I);
  }
  return Value;
}

// One read of the flag while a VPD read is in flight: it completes once the script allows.
void VpdCapability::PollFlag() {
  if (!mReadPending) return;
  mFlagPolls++;
  // Never still counts the poll but never sets the flag.
  if (mCompletion.How == VpdCompletion::Mode::Never) return;
  // With After N, the first N polls only count down, and poll N+1 completes the read.
  if (mNotReadyLeft > 0) {
    mNotReadyLeft--;
    return;
  }
  mData = ImageDword(mAddress);
  mFlag = true;
  mReadPending = false;
}

uint8_t VpdCapability::RegisterByte(unsigned Index) const {
  const uint16_t AddressWord = uint16_t(mAddress | (mFlag ? CompletionFlag : 0));
  switch (Index) {
    case 0:
    case 1: return uint8_t(HeaderWord() >> (8 * Index));
    case AddressRegister: return uint8_t(AddressWord);
    case AddressRegister + 1: return uint8_t(AddressWord >> 8);
    default: return uint8_t(mData >> (8 * (Index - DataRegister)));
  }
}

uint32_t VpdCapability::Read(uint16_t Offset, unsigned Width) {
  // True when the access covers byte 3, for example a 2-byte read at 2 or a 4-byte read at 0. A
  // 1-byte read at 2 does not poll.
  if (Offset <= AddressRegister + 1 && Offset + Width > AddressRegister + 1) PollFlag();
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width; I++) Value |= uint32_t(RegisterByte(Offset + I)) << (8 * I);
  return Value;
}

void VpdCapability::Write(uint16_t Offset, unsigned Width, uint32_t Value) {
  bool FlagByteWritten = false;
  bool FlagValue = false;
  for (unsigned I = 0; I < Width; I++) {
    const unsigned Index = Offset + I;
    const uint8_t Byte = uint8_t(Value >> (8 * I));
    if (Index == AddressRegister) {
      mAddress = uint16_t((mAddress & 0xFF00) | Byte);
    } else if (Index == AddressRegister + 1) {
      // Bit 7 of this byte is the flag, so the address keeps 15 bits.
      mAddress = uint16_t((mAddress & 0x00FF) | (Byte & 0x7F) << 8);
      FlagByteWritten = true;
      FlagValue = (Byte & 0x80) != 0;
    } else if (Index >= DataRegister) {
      const unsigned Shift = 8 * (Index - DataRegister);
      mData = (mData & ~(0xFFu << Shift)) | uint32_t(Byte) << Shift;
    }
  }
  // Writes that miss byte 3 only latch bytes and start nothing.
  if (!FlagByteWritten) return;
  if (FlagValue) {
    // A VPD write: store the data register, done at once.
    for (unsigned I = 0; I < 4; I++) {
      const size_t At = size_t(mAddress) + I;
      // Bytes past the image are dropped, and the image never grows.
      if (At < mImage.size()) mImage[At] = uint8_t(mData >> (8 * I));
    }
    mFlag = false;
    mReadPending = false;
  } else {
    mFlag = false;
    mReadPending = true;
    // Always and Never both get 0 here; Never is held back in PollFlag instead.
    mNotReadyLeft = mCompletion.How == VpdCompletion::Mode::After ? mCompletion.NotReadyReads : 0;
    mReadsStarted++;
  }
}

}  // namespace emu
