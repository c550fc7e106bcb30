// The shape of the S3 save table a scenario describes, read by the scenario and by the S3
// hand-off's outside world that builds the table.
#pragma once
#include <array>
#include <cstdint>

namespace emu {

// The S3 save table that platform code (outside the modules) builds and links into the S3 block.
struct S3TableSpec {
  bool Present = true;
  std::array<uint8_t, 4> Signature{'Q', 'S', '3', 'T'};
  uint32_t Size = 256;
  uint64_t BoundaryOffset = 0xFC;
  uint32_t BoundaryMarker = 0x01558844;
  uint64_t TerminatorOffset = 0xF8;
};

}  // namespace emu
