// LZMA coding of GUID-defined LZMA sections, through liblzma: the "alone" layout the firmware's
// decoder reads (properties 0x5D, 16 MiB dictionary, the uncompressed size in the header, no end
// marker).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ImageTools/ImageInfo.h"

namespace imagetools::fv {

// Decodes a whole stream; the header's uncompressed size must be given and the data must end there.
Expected<std::vector<uint8_t>> LzmaDecode(std::span<const uint8_t> Stream);

// Encodes Data: the 13-byte header, then the coded data without an end marker.
Expected<std::vector<uint8_t>> LzmaEncode(std::span<const uint8_t> Data);

}  // namespace imagetools::fv
