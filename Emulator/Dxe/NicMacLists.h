// The two MAC lists as GetOnboardNicMacAddresses left the caller's buffers.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "Base.h"

namespace emu {

// Bytes the call did not write keep the fill the buffers had before it.
struct NicMacLists {
  static constexpr size_t BufferSize = 16;
  EFI_STATUS Status = EFI_NOT_STARTED;
  std::array<uint8_t, BufferSize> Nic1{};  // count at byte 3, entry at 4..9
  std::array<uint8_t, BufferSize> Nic2{};  // count at byte 0, entry at 1..6
  uint8_t Count1() const { return Nic1[3]; }
  uint8_t Count2() const { return Nic2[0]; }
  std::array<uint8_t, 6> Mac1() const;
  std::array<uint8_t, 6> Mac2() const;
  // "NIC 1: 1 entry 02:00:00:00:01:01; NIC 2: 0 entries"
  std::string Summary() const;
};

// "02:11:22:33:44:55"
std::string MacText(const std::array<uint8_t, 6> &Mac);

}  // namespace emu
