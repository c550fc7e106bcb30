// The VPD capability (ID 3): a 15-bit VPD address register with a completion flag in bit 15, and
// a 32-bit data register. Writing an address with the flag clear starts a read of the four bytes
// there; the flag sets once the read completes, and then the data register holds them. Writing an
// address with the flag set stores the data register there; the flag clears when that is done.
// How many polls of the flag a read takes is scripted, down to "never".
#pragma once
#include <cstdint>
#include <vector>

#include "Devices/Pci/PciCapability.h"

namespace emu {

struct VpdCompletion {
  enum class Mode : uint8_t { Always, Never, After } How = Mode::Always;
  uint32_t NotReadyReads = 0;  // Mode::After: polls that still read "not done"
};

class VpdCapability : public PciCapability {
 public:
  static constexpr uint8_t CapabilityId = 0x03;
  // Registers relative to the capability.
  static constexpr uint16_t AddressRegister = 2;  // 16 bits
  static constexpr uint16_t DataRegister = 4;     // 32 bits
  static constexpr uint16_t CompletionFlag = 0x8000;
  static constexpr uint16_t AddressMask = 0x7FFF;
  static constexpr unsigned RegisterSize = 8;

  // Image: the VPD address space from address 0; bytes beyond it read 0xFF.
  VpdCapability(uint8_t Offset, std::vector<uint8_t> Image, VpdCompletion Completion = {},
                std::optional<uint8_t> Next = std::nullopt);

  uint32_t Read(uint16_t Offset, unsigned Width) override;
  void Write(uint16_t Offset, unsigned Width, uint32_t Value) override;

  const std::vector<uint8_t> &Image() const { return mImage; }
  uint64_t ReadsStarted() const { return mReadsStarted; }
  // Reads of the completion flag while a VPD read was in flight.
  uint64_t FlagPolls() const { return mFlagPolls; }

 private:
  uint8_t RegisterByte(unsigned Index) const;
  void PollFlag();
  uint32_t ImageDword(uint16_t Address) const;

  std::vector<uint8_t> mImage;
  VpdCompletion mCompletion;
  uint16_t mAddress = 0;
  bool mFlag = false;
  bool mReadPending = false;
  uint32_t mNotReadyLeft = 0;
  uint32_t mData = 0;
  uint64_t mReadsStarted = 0;
  uint64_t mFlagPolls = 0;
};

}  // namespace emu
