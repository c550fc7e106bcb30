// Conversion of a PE image into a Terse Executable (TE) image.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ImageTools/ImageInfo.h"

namespace imagetools {

// Replaces the DOS, PE and optional headers (everything before the section table) with a TE
// header; the section table, the section data and so the base relocations stay byte for byte.
// StrippedSize is the number of bytes removed, entry point, base of code and image base are
// copied, and the TE header keeps the base relocation and debug directories. An image that needs
// any other directory (imports, exports, TLS...) cannot be expressed as TE and is refused.
Expected<std::vector<uint8_t>> ConvertPeToTe(std::span<const uint8_t> Pe);

}  // namespace imagetools
