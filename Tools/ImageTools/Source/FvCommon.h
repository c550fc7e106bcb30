// Small helpers shared by the firmware-volume reader, writer and inserter.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/ImageInfo.h"

#include "ImageTools/FvFormat.h"

namespace imagetools::fv {

inline uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

inline uint8_t ByteSum(std::span<const uint8_t> Bytes) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  return Sum;
}

// The 8-bit sum of a file header with State and the file checksum counted as 0.
inline uint8_t HeaderSum(std::span<const uint8_t> Header) {
  return static_cast<uint8_t>(ByteSum(Header) - Header[fvformat::file::State] - Header[fvformat::file::FileChecksum]);
}

inline uint32_t FileDataAlignment(uint8_t Attributes) {
  uint32_t Code = (Attributes & fvformat::FfsAttribDataAlignmentMask) >> fvformat::FfsAttribDataAlignmentShift;
  return (Attributes & fvformat::FfsAttribDataAlignment2) != 0 ? fvformat::DataAlignments2[Code] : fvformat::DataAlignments[Code];
}

// File types whose data is a list of sections (raw and pad files hold bare bytes).
inline bool HasSections(uint8_t Type) { return Type >= fvformat::FileTypeFreeform && Type <= fvformat::FileTypeSmmCoreStandalone; }

// Pad files carry the all-ones name.
inline Guid PadFileName() {
  Guid Name;
  Name.Bytes.fill(0xFF);
  return Name;
}

// Writes a file into a volume's bytes at the first place at or after Free that keeps the file
// 8-byte aligned and its data aligned as its attributes ask, with a pad file in any gap; sets the
// state byte for the volume's erase polarity. Free moves past the file.
std::optional<ImageError> PlaceFile(std::vector<uint8_t> &VolumeBytes, uint64_t &Free, std::span<const uint8_t> FileBytes, bool Polarity,
                                    uint64_t &PlacedAt, const std::string &VolumeName);

}  // namespace imagetools::fv
