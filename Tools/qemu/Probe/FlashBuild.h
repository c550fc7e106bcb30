// The flash image of a run: a copy of the firmware's code image with the run's firmware files put
// into its volumes (by the FV tool's library, as `fvtool insert` does), and where each file will
// lie in memory once the firmware has copied its volumes to their places.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "RunSpec.h"

namespace probe {

// Where the earlier phase of the 4 MiB images of the UEFI firmware for QEMU (Debian's ovmf
// 2022.11) copies each inner volume before running it: measured, and checked by every run (the
// debugger finds each inserted file there byte for byte, or the run stops with an error).
struct VolumePlace {
  const char *Path;
  uint64_t Address;
};
inline constexpr VolumePlace kVolumePlaces[] = {{"0.0", 0x820000}, {"0.1", 0x900000}};

struct PlacedFile {
  FileRequest Request;
  std::string Label;              // "PlatformPei.ffs", with what was altered
  std::vector<uint8_t> Bytes;     // the whole file as the flash image holds it
  std::string VolumePath;
  uint64_t VolumeAddress = 0;     // where the volume lies in memory when its phase runs
  uint64_t Offset = 0;            // of the file in its volume
  uint64_t ImageOffset = 0;       // of the image (TE or PE32 section data) in the file
  std::vector<uint8_t> Image;     // the image as the file holds it
  uint64_t Address() const { return VolumeAddress + Offset; }
  uint64_t ImageAddress() const { return Address() + ImageOffset; }
};

struct FlashBuild {
  std::vector<uint8_t> Image;
  std::vector<PlacedFile> Files;
};

// Finds each file in Folders (first match), alters it as asked, inserts it, and writes nothing.
FlashBuild BuildFlash(const std::string &BaseImage, const std::vector<FileRequest> &Files,
                      const std::vector<std::string> &Folders);

// A module's firmware file made again with another dependency expression, or with its image's
// relocations removed (both for the checks that must fail).
std::vector<uint8_t> AlterFile(const std::vector<uint8_t> &Bytes, const FileRequest &Request);

}  // namespace probe
