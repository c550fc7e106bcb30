// Publishing a laid-out HOB list.
#include "Hob/HobListPublish.h"

#include <cstring>

#include "Firmware/Firmware.h"
#include "Guids.h"

namespace emu {

// Lays the list out twice: first with Address 0 only to learn its size, so exactly that many bytes
// are carved, then at the carved address, since bytes such as the end-of-list pointer depend on
// where the list lies.
void *PublishHobListBytes(Firmware &F, const HobListLayout &LayOut) {
  HobListPlace Place{0, F.Arena().Base(), F.Arena().Base() + F.Arena().Size()};
  const size_t Size = LayOut(Place).size();
  void *List = F.Arena().Carve(Size, 8, "HOB list");
  Place.Address = reinterpret_cast<uint64_t>(List);
  const std::vector<uint8_t> Bytes = LayOut(Place);
  std::memcpy(List, Bytes.data(), Bytes.size());
  F.InstallConfigurationTable(gEfiHobListGuid, List);
  return List;
}

}  // namespace emu
