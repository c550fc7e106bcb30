/*
 * Reads the fixed layouts of the two NIC buffers. Mac1 takes six bytes from offset 4 of Nic1, and
 * Mac2 takes six bytes from offset 1 of Nic2. Summary prints each count and adds the MAC only when
 * the count is at least 1. For example, Nic2[0] == 0 gives "NIC 2: 0 entries" with no address,
 * while a count of 3 still shows only the first entry.
 */
#include "Dxe/NicMacLists.h"

#include <cstdio>
#include <cstring>

namespace emu {

std::array<uint8_t, 6> NicMacLists::Mac1() const {
  std::array<uint8_t, 6> Mac{};
  std::memcpy(Mac.data(), &Nic1[4], Mac.size());
  return Mac;
}

std::array<uint8_t, 6> NicMacLists::Mac2() const {
  std::array<uint8_t, 6> Mac{};
  std::memcpy(Mac.data(), &Nic2[1], Mac.size());
  return Mac;
}

std::string NicMacLists::Summary() const {
  auto List = [](const char *Name, uint8_t Count, const std::array<uint8_t, 6> &Mac) {
    std::string Text = std::string(Name) + ": " + std::to_string(Count) + (Count == 1 ? " entry" : " entries");
    if (Count >= 1) Text += " " + MacText(Mac);
    return Text;
  };
  return List("NIC 1", Count1(), Mac1()) + "; " + List("NIC 2", Count2(), Mac2());
}

std::string MacText(const std::array<uint8_t, 6> &Mac) {
  // 18 bytes hold six two-digit pairs, five colons and the terminating null.
  char Text[18];
  std::snprintf(Text, sizeof Text, "%02X:%02X:%02X:%02X:%02X:%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Text;
}

}  // namespace emu
